// Which drives `recover --all` takes, and the one letter each is recovered
// on. A drive is known by where it sits (the host's name of the physical
// device, else its port path) and a hub position by the disk it shows,
// never by serial: blank drives have none and look-alikes share one. Where
// that cannot tell, the drive is refused with the reason, and no other is
// taken in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace trennic::cli {

inline constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

struct Target {
    char letter = 0;  // the letter its worker recovers; 0 when refused
    uint32_t position = kNoPosition;
    bool moves = false;   // the position is numbered only while drives are plugged in
    std::string where;    // "hub tower port 3", when the position is known
    std::string refusal;  // why it is not recovered; empty when it is

    // "E:", or "position 3" for a position without a drive to name.
    std::string Name() const;
};

// "0-7", "3", "0-3,8,10-11": positions 0 to 23; none for anything else,
// a blank text included.
std::optional<std::set<uint32_t>> ParsePositions(const std::string& text);

// Every supported drive, one target each, in letter order.
std::vector<Target> EveryDrive();

// The drive at each position asked for, in position order; a position
// without a drive gives nothing, one whose drive cannot be named a refusal.
std::vector<Target> DrivesAtPositions(const std::set<uint32_t>& positions);

}  // namespace trennic::cli
