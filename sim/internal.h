// The virtual drive's own pieces: description parsing, the drive's files,
// the host clock and the controller. Used by sim/, the simulated host and
// the sim commands; the kit never sees them.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace trennic::sim {

// ---- Descriptions ----------------------------------------------------------

// Parsing refuses unknown keys and wrong types; `file` names the source in errors.
SimResult<HostSpec> ParseHostSpec(const nlohmann::json& j, const std::string& file);
SimResult<DriveSpec> ParseDriveSpec(const nlohmann::json& j, const std::string& file);
nlohmann::json HostSpecToJson(const HostSpec& host);
nlohmann::json DriveSpecToJson(const DriveSpec& drive);

// A whole description file: {"host": {...}, "drives": [{...}, ...]}.
struct HostDescription {
    HostSpec host;
    std::vector<DriveSpec> drives;
};
SimResult<HostDescription> ParseHostDescription(const std::string& text, const std::string& file);
// Makes a host with its drives from a checked description, all or nothing.
SimResult<Done> CreateHostFromDescription(const std::string& hostDir,
                                          const HostDescription& description);

// Fills in what a description may leave out (name, serial); checks the
// drive against the letters already taken on its host.
std::optional<SimError> CompleteDriveSpec(DriveSpec& drive, const std::string& file);
std::optional<SimError> CheckLetters(const HostSpec& host, const std::vector<DriveSpec>& drives,
                                     const std::string& file);
// A drive of the recovery families whose LUNs do not add up to a whole
// number of flash blocks: the LLF rebuilds whole blocks only, so such a
// drive would shrink on its first recovery. Names the nearest sizes.
std::optional<SimError> CheckWholeFlashBlocks(const DriveSpec& drive, const std::string& file);

const char* LetterTypeName(LetterType type);

// A description number (the one rule of sim/json_reader.h: a JSON number,
// or a text "0x1A" / "26") of at most `max`; null with the reason in
// `message` otherwise.
std::optional<uint64_t> DescriptionNumber(const nlohmann::json& j, uint64_t max,
                                          std::string& message);

// ---- Host folders -----------------------------------------------------------

inline constexpr const char* kHostFile = "host.json";
inline constexpr const char* kDriveFile = "drive.json";
inline constexpr const char* kClockFile = "clock";

SimResult<HostSpec> LoadHostSpec(const std::string& hostDir);
// Drive folder names of a host, sorted.
std::vector<std::string> ListDrives(const std::string& hostDir);
SimResult<DriveSpec> LoadDriveSpec(const std::string& hostDir, const std::string& driveName);

// Writes a file through a temporary name beside it and a rename.
std::optional<SimError> WriteFileAtomically(const std::string& path, const std::string& content);
std::optional<std::string> ReadTextFile(const std::string& path);

// Files inside a host folder are never reached through a symbolic link: a
// link there could send the host's writes anywhere. The folder itself, as
// the user names it, may be one.
std::optional<std::string> ReadHostFile(const std::string& path);
// An error when `path` is a symbolic link (a missing path is no error).
std::optional<SimError> RefuseLink(const std::string& path);
// Empties a LUN image and gives it `bytes` of zeros again (a sparse file).
bool ClearImageFile(const std::string& path, uint64_t bytes);

// ---- The host's virtual clock ----------------------------------------------

// Milliseconds since the host was made, kept in the host folder so that
// every process using the host sees one clock.
class HostClock {
  public:
    explicit HostClock(std::string hostDir);
    ~HostClock();
    HostClock(const HostClock&) = delete;
    HostClock& operator=(const HostClock&) = delete;

    uint64_t NowMs();
    // Moves the clock forward by `ms`; returns the new time.
    uint64_t Advance(uint64_t ms);
    // Moves the clock forward to `ms` when it is behind it.
    uint64_t AdvanceTo(uint64_t ms);

    // The name of a lock file this clock holds for as long as it lives: a
    // process that sends a drive away records it, so that another can tell
    // whether anybody still waits for the drive's return.
    std::string WaiterToken();
    // True when nobody holds the token's lock any more (its process ended,
    // or its host was put away); the stale file is removed.
    bool WaiterGone(const std::string& token);

  private:
    int Fd();
    std::string dir_;
    std::string path_;
    int fd_ = -1;
    std::string waiter_;
    int waiterFd_ = -1;
};

// Unix time of clock 0: a fixed, believable date (2009-03-02 09:00:00 UTC).
inline constexpr uint64_t kClockEpochSeconds = 1235984400;

// ---- The controller --------------------------------------------------------

// One virtual drive on the command path. Each command runs under the drive's
// lock file, on state reloaded when another process changed it, and the
// state is saved when the command changed it.
class VirtualDrive {
  public:
    static SimResult<std::unique_ptr<VirtualDrive>> Open(const std::string& hostDir,
                                                         const std::string& driveName,
                                                         HostClock& clock);
    virtual ~VirtualDrive() = default;

    // Delivered or not.
    virtual bool Execute(const Command& command) = 0;
    // False while the drive is away (rebooting).
    virtual bool Present() = 0;
    // The description as it stands now (reloaded when changed).
    virtual DriveSpec Description() = 0;
    virtual const std::string& Name() const = 0;
    virtual std::string LunImagePath(uint32_t lun) const = 0;
};

// Drive state files at an explicit folder (used while a drive is built in a
// temporary folder). `create` makes the files of a fresh drive.
SimResult<std::unique_ptr<DriveState>> OpenDriveStateAt(const std::string& driveDir,
                                                        const DriveSpec* createWith);

}  // namespace trennic::sim
