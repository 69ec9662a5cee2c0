// The USB topology match: every hub port gets a position number that stays
// put from call to call while the hubs stay the same, and each position
// tells whether a supported drive sits there.
//
// Numbering starts over when the hubs are not the ones of the previous call:
// another count or greatest depth, or a hub whose name or port count differs
// from the hub at its place in the previous table. A hub that stays dead is
// the same hub each time and does not start it over.
//
// The tables are process-wide, as the exported function that reports them
// implies; they take no lock and expect one caller at a time.
//
// Sizes: the hub table grows with the tree (any number of hubs, every port a
// hub reports, names and paths kept whole), so a 7- or 10-port hub or a tall
// tower is numbered like any other. What leaves the kit is bounded: 24
// positions of which 0 to 15 are ever filled, and a device path that does not
// fit the exported record's 260 bytes makes its port "not ours" rather than
// being cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb_tree.h"

namespace trennic::device {

inline constexpr uint32_t kPositionCount = 24;
inline constexpr uint32_t kFilledPositions = 16;
inline constexpr uint32_t kNoNumber = 0xFFFFFFFFu;
// Longest device path the exported record holds, without its terminator.
inline constexpr size_t kMaxPortPath = 259;

// Register block whose bytes 73 and 74 mark this maker's 0x16030801 drives.
inline constexpr uint16_t kPortMarkerBlock = 0x0178;
inline constexpr size_t kPortMarkerAt = 73;

enum class PortState : uint8_t {
    Nothing = 0,     // nothing reported
    Hub = 1,         // a downstream hub
    OpenFailed = 6,  // a drive was found but its device path did not open
    Found = 18,      // a supported drive
};

enum class PortOutcome { Found, OpenFailed, NotOurs };

struct PortEntry {
    PortState state = PortState::Nothing;
    uint32_t number = kNoNumber;
    std::string path;     // the disk or CD-ROM interface path found for it
    uint32_t chipId = 0;  // what the drive answered, when it was asked
};

struct HubEntry {
    std::string name;
    uint32_t portCount = 0;
    bool hasHub = false;
    uint32_t depth = 0;  // 0 for a root hub
    std::vector<PortEntry> ports;
};

struct Position {
    bool reached = false;  // a port carries this number
    bool present = false;
    uint32_t hub = 0;
    uint32_t port = 0;  // index into the hub's ports (port 1 is index 0)
};

struct TopologyTables {
    std::vector<HubEntry> hubs;  // in discovery order
    uint32_t greatestDepth = 0;
    uint32_t nextNumber = 0;
    std::vector<HubEntry> previousHubs;
    uint32_t previousGreatestDepth = 0;
    uint32_t previousNextNumber = 0;
    std::array<Position, kPositionCount> positions{};
};

// The process-wide tables.
TopologyTables& Topology();
void ResetTopologyForTesting();

// One walk of the tree: hub table, numbering, position table.
void WalkUsbTopology();
// Appends the hubs below `hubIndex` (depth first) and fills its ports.
void ExploreHub(const platform::UsbHub& hub, size_t hubIndex);
// Whether the device on a port is a supported drive; fills `path`.
PortOutcome ExaminePort(const platform::UsbDevice& device, std::string& path, uint32_t& chipId);

// Whether a state counts as a drive at that port.
inline bool HoldsDrive(PortState s) {
    return s == PortState::Found || s == PortState::OpenFailed;
}

}  // namespace trennic::device
