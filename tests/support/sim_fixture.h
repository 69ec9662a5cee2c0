// Test fixtures around the virtual host.
//
//   trennic::testing::TempHost host({trennic::testing::Drive('E')});
//   ... kit calls: they go to the virtual drive on E: ...
//   auto lines = host.Trace();            // parsed trace lines since ClearTrace()
//   auto state = host.State("drive-E");   // the drive's persistent state
//
// TempHost makes a host folder under $TMPDIR (removed at the end unless
// TRENNIC_KEEP_HOST is set), installs the simulated host for this process and
// points the trace at a file of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scsi_request.h"
#include "sim/sim.h"

namespace trennic::testing {

// A drive with one LUN on `letter`; the name is "drive-<letter>".
sim::DriveSpec Drive(char letter = 'E', uint32_t chipId = 0x28060100,
                     uint64_t capacitySectors = 2048000,
                     sim::LetterType type = sim::LetterType::Removable);

// One line of the trace, parsed.
struct TraceLine {
    std::string drive;  // "E:" (or a native path)
    std::array<uint8_t, 10> cdb{};
    uint16_t masked = 0;  // bit i: byte i was written as "**" (a secret), cdb[i] is 0
    Direction direction = Direction::None;
    uint32_t length = 0;
    bool ok = false;

    uint8_t opcode() const { return cdb[0]; }
};
std::optional<TraceLine> ParseTraceLine(const std::string& line);
// Lines that do not parse are left out.
std::vector<TraceLine> ParseTrace(const std::vector<std::string>& lines);
// "ca 00 00 00 00 00 00 00 00 00": the command bytes as the trace writes them.
std::string CdbText(const TraceLine& line);

class TempHost {
  public:
    explicit TempHost(const std::vector<sim::DriveSpec>& drives = {Drive()},
                      const sim::HostSpec& host = {});
    ~TempHost();
    TempHost(const TempHost&) = delete;
    TempHost& operator=(const TempHost&) = delete;

    const std::string& Dir() const { return dir_; }
    // Adds another drive and installs the host again (open handles are dropped).
    void AddDrive(const sim::DriveSpec& drive);
    // Installs a fresh simulated host on the same folder (after its files changed).
    void Reinstall();

    // The drive's state; fails the test (and returns null) when it cannot be opened.
    std::unique_ptr<sim::DriveState> State(const std::string& driveName = "drive-E") const;
    // Changes a drive's description (faults, LUN flags, ...) and saves it.
    template <typename F>
    void EditSpec(const std::string& driveName, F&& edit) const {
        auto state = State(driveName);
        if (!state) return;
        edit(state->MutableDescription());
        SaveState(*state);
    }
    static void SaveState(sim::DriveState& state);

    const std::string& TracePath() const { return tracePath_; }
    std::vector<std::string> TraceLines() const;
    std::vector<TraceLine> Trace() const;
    void ClearTrace() const;

    // The virtual clock, milliseconds.
    uint64_t ClockMs() const;

  private:
    std::string dir_;
    std::string tracePath_;
    std::string root_;
};

}  // namespace trennic::testing
