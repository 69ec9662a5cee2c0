// The virtual drive: a simulated flash controller and the simulated host
// around it, kept in a folder on disk.
//
// Host folder layout:
//   host.json          the host: letters and their drive types, version
//                      record, ASPI manager and adapters, registry, device classes
//   clock              the virtual clock, milliseconds
//   <drive>/drive.json the drive's description (chip, capacity, LUNs, faults, ...)
//   <drive>/state/...  its persistent state: registers, reserved sectors,
//                      system area (sparse), one sparse raw image per LUN
//                      (sector n at byte n x 512), controller state
//
// The controller answers command blocks the way a controller would; it does
// not know what the kit is about to do.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/scsi_request.h"

namespace trennic::sim {

inline constexpr uint32_t kSector = 512;

// ---- Descriptions ---------------------------------------------------------

enum class LetterType { Removable, Fixed, CdRom, Absent };

// A fault of the command path.
struct CommandFault {
    uint8_t opcode = 0;
    std::optional<uint8_t> sub;  // byte 1, for opcode 0xD8
    uint32_t occurrence = 1;     // the n-th matching command is not delivered (1-based)
    bool always = false;         // every matching command from the n-th on
    bool corrupt = false;        // delivered instead, but its data differs by one byte

    bool operator==(const CommandFault&) const = default;
};

// Listed logical sectors that read back wrong (one byte changed per
// sector) or whose reads fail.
struct BadSectorRange {
    uint64_t first = 0;
    uint64_t count = 1;
    bool fail = false;  // false: "wrong"

    bool operator==(const BadSectorRange&) const = default;
};

// Byte of a "wrong" bad sector that reads back changed, and how.
inline constexpr uint32_t kWrongSectorByte = 100;
inline constexpr uint8_t kWrongSectorFlip = 0x10;

struct LunSpec {
    uint64_t capacitySectors = 0;
    char letter = 0;  // 0: not shown on any letter
    LetterType type = LetterType::Removable;
    uint8_t statusByte = 0;   // status page byte 2: 0x80 write-protected,
                              // 0x01/0x04 image LUN, 0x10 private part open
    bool volumeHeld = false;  // another program holds the volume: the lock fails
    // A counterfeit LUN: its flash holds only this many sectors (0: all of
    // capacitySectors). Sector s >= fakeCapacity lands at s mod fakeCapacity,
    // or with fakeDrop its writes are lost and its reads give zeros.
    uint64_t fakeCapacity = 0;
    bool fakeDrop = false;
    std::vector<BadSectorRange> badSectors;

    bool operator==(const LunSpec&) const = default;
};

// rebootAbsentMs for a drive that never comes back ("never" in drive.json).
inline constexpr uint32_t kRebootNever = 0xFFFFFFFFu;

struct DriveSpec {
    std::string name;  // folder name; default "drive-<letter>"
    uint32_t chipId = 0x28060100;
    std::string serial;         // default: made from the chip and letter
    std::vector<LunSpec> luns;  // at least one
    std::vector<CommandFault> faults;
    std::optional<uint32_t> failAfter;  // every command after the n-th fails
    uint32_t rebootAbsentMs = 3000;     // how long the drive is gone after a reboot
    char rebootLetter = 0;              // LUN 0 comes back on this letter (0: the same)
    // Logical-sector transfers are paced to this many KiB per second (0: unpaced).
    uint32_t transferSpeed = 0;
    // Sections owned by the firmware parts (recovery and device state);
    // each is validated by the part that reads it.
    nlohmann::json recovery = nlohmann::json::object();
    nlohmann::json device = nlohmann::json::object();
    // The older-family firmware's section; null: the drive has none.
    nlohmann::json older;

    bool operator==(const DriveSpec&) const = default;
};

enum class AspiCompletion { Immediate, Delayed, Never };

struct AspiAdapterSpec {
    std::string drive;  // drive folder name
    uint8_t lun = 0;    // LUN of that drive
    uint8_t target = 0;
};

struct AspiSpec {
    bool present = false;           // the library loads
    bool supportInfoExport = true;  // GetASPI32SupportInfo present
    bool sendCommandExport = true;  // SendASPI32Command present
    std::vector<AspiAdapterSpec> adapters;
    AspiCompletion completion = AspiCompletion::Immediate;
    uint32_t delayMs = 0;  // for Delayed
};

struct VersionSpec {
    uint32_t platformId = 2;  // NT
    uint32_t major = 10;
    uint32_t minor = 0;
    uint32_t build = 19045;
    bool extendedFails = false;  // the 156-byte call fails
    bool plainFails = false;     // the 148-byte call fails
};

struct HostSpec {
    VersionSpec version;
    AspiSpec aspi;
    // Letters without a drive but with a type (for instance an empty CD-ROM).
    std::vector<std::pair<char, LetterType>> extraLetters;
    nlohmann::json registry =
        nlohmann::json::object();  // key path -> {"values": {name: text}, "subkeys": [name]}
    nlohmann::json classDevices = nlohmann::json::object();  // class GUID -> [devices]
    uint32_t speedFactor = 0;  // 0: sleeping advances the clock at once
    // The USB tree: hubs and plugged devices, as checked by ParseUsbSpec (sim/usb_tree.h).
    nlohmann::json usb = nlohmann::json::object();
};

// ---- Errors ----------------------------------------------------------------

// A refused description or a failed file operation: names the file and field.
struct SimError {
    std::string file;
    std::string field;
    std::string message;
    std::string Describe() const;  // "FILE: FIELD: MESSAGE"
};

template <typename T>
struct SimResult {
    std::optional<T> value;
    std::optional<SimError> error;
    explicit operator bool() const { return value.has_value(); }
};
struct Done {};

// ---- Folders ---------------------------------------------------------------

// Makes a new host folder (refused when it exists and is not empty).
SimResult<Done> CreateHost(const std::string& hostDir, const HostSpec& host);
// Makes a host from a description file (host section plus drives).
SimResult<Done> CreateHostFromFile(const std::string& hostDir, const std::string& descriptionFile);
// Adds a fresh factory drive of the family asked for. Nothing is half-written
// when it is refused.
SimResult<Done> AddDrive(const std::string& hostDir, const DriveSpec& drive);
// The host and drive descriptions as JSON (for `sim show`).
SimResult<nlohmann::json> DescribeHost(const std::string& hostDir);
// Writes a LUN's sectors to a raw image file.
SimResult<Done> ExportLun(const std::string& hostDir, char letter, uint32_t lun,
                          const std::string& outFile);

// Writes LUN `lun` of a partitioned key as the host sees it: its public
// part, or its private part (refused unless switched in; decrypted on the
// drives that encrypt it).
SimResult<Done> ExportKeyPart(const std::string& hostDir, char letter, uint32_t lun,
                              bool privatePart, const std::string& outFile);

// ---- A drive's state, for the firmware parts and for tests ----------------

// Opens a drive's persistent state for direct reading and changing, outside
// the command path (tests set up faults and contents; factory parts fill
// the fresh drive). Changes are saved by Save(). The writable accessors
// mark what they hand out, and Save() writes only what was marked: take a
// reference again after a Save() to change more.
class DriveState {
  public:
    static SimResult<std::unique_ptr<DriveState>> Open(const std::string& hostDir,
                                                       const std::string& driveName);
    virtual ~DriveState() = default;

    virtual const DriveSpec& Description() const = 0;
    virtual DriveSpec& MutableDescription() = 0;  // saved to drive.json by Save()
    // Changes whenever the description may have changed (a reload, a
    // MutableDescription() call), never repeats within a process: what is
    // parsed from the description can be kept while it stays the same.
    // 0: not known; parse every time.
    virtual uint64_t DescriptionStamp() const { return 0; }

    virtual std::array<uint8_t, 65536>& Registers() = 0;
    virtual std::array<uint8_t, kSector>& ReservedSector(uint8_t index) = 0;
    // System area (flash): sector reads and writes, page headers, erase.
    virtual void ReadSystemSectors(uint32_t sector, uint32_t count, uint8_t* out) = 0;
    virtual void WriteSystemSectors(uint32_t sector, uint32_t count, const uint8_t* in) = 0;
    virtual std::array<uint8_t, kSector> PageHeader(uint32_t page) = 0;
    virtual void SetPageHeader(uint32_t page, const uint8_t* header512) = 0;
    virtual void EraseSystemArea() = 0;
    // Logical sectors of a LUN (sparse image file).
    virtual void ReadLun(uint32_t lun, uint64_t sector, uint32_t count, uint8_t* out) = 0;
    virtual void WriteLun(uint32_t lun, uint64_t sector, uint32_t count, const uint8_t* in) = 0;
    virtual std::string LunImagePath(uint32_t lun) const = 0;
    // Controller state the firmware parts keep (download mode, downloaded
    // code, runs, ...), saved with the rest.
    virtual nlohmann::json& Firmware() = 0;

    virtual SimResult<Done> Save() = 0;
};

// ---- The command path --------------------------------------------------------

// One command block as a controller receives it.
struct Command {
    const uint8_t* cdb = nullptr;  // 10 bytes
    Direction direction = Direction::None;
    uint8_t* data = nullptr;  // in: to fill; out: to read
    uint32_t length = 0;
    uint32_t lun = 0;  // the LUN the command was addressed through
};

}  // namespace trennic::sim
