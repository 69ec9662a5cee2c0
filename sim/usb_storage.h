// A virtual drive as a USB mass-storage device: its descriptors, the
// bulk-only transport and the SCSI commands a host's disk driver sends.
// Every command the standard set does not cover, and the sector reads,
// writes and capacity, go to the drive's own controller model, so a host
// behind a USB bus meets the same drive as the simulated backend.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/internal.h"

namespace trennic::sim {

// What the device shows before any command: identifiers, strings.
struct UsbIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string vendor;   // INQUIRY vendor, 8 characters, space-padded
    std::string product;  // INQUIRY product, 16 characters, space-padded
    std::string serial;   // empty: the device has no serial string
    uint8_t luns = 1;
};

// Reads the identity from the drive's settings sector (identifiers at
// bytes 2-5, vendor at 6-13, product and serial where the family keeps
// them); blank fields take the virtual drive's defaults.
UsbIdentity ReadUsbIdentity(const std::string& hostDir, const std::string& driveName);

// Fixed-format sense: key, additional code and qualifier.
struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

// One command's outcome: the bytes of a data-in stage (at most what was
// asked for) and the status (good, or check condition with sense).
struct ScsiOutcome {
    bool good = true;
    std::vector<uint8_t> dataIn;
};

// The SCSI side of one drive: the standard commands here, the rest in the
// controller model. Keeps the sense of the last failure per LUN.
class ScsiTarget {
  public:
    ScsiTarget(VirtualDrive& drive, UsbIdentity identity);

    // `cdb` holds 16 bytes; `dataOut` is the data-out stage, `length` the
    // transfer length the host asked for.
    ScsiOutcome Execute(uint8_t lun, const uint8_t* cdb, Direction direction,
                        const std::vector<uint8_t>& dataOut, uint32_t length);
    const UsbIdentity& Identity() const { return identity_; }

  private:
    ScsiOutcome Fail(uint8_t lun, Sense sense);
    ScsiOutcome Standard(uint8_t lun, const uint8_t* cdb, const DriveSpec& desc, uint32_t length);
    ScsiOutcome ThroughModel(uint8_t lun, const uint8_t* cdb, Direction direction,
                             const std::vector<uint8_t>& dataOut, uint32_t length,
                             const DriveSpec& desc);
    std::vector<uint8_t> Inquiry(const uint8_t* cdb, uint32_t length) const;
    std::vector<uint8_t> ModeSense(bool ten, bool writeProtected) const;

    VirtualDrive& drive_;
    UsbIdentity identity_;
    std::array<Sense, 8> sense_{};
};

// One USB request on endpoint 0.
struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// The bulk-only transport over the target: command blocks and data out
// arrive on the OUT endpoint, data in and status leave on the IN endpoint.
class MassStorageDevice {
  public:
    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr uint8_t kBulkOut = 0x02;
    static constexpr uint16_t kMaxPacket = 512;

    MassStorageDevice(VirtualDrive& drive, UsbIdentity identity);

    // A control transfer; none: the device stalls it.
    std::optional<std::vector<uint8_t>> Control(const SetupPacket& setup);
    // Bytes on the OUT endpoint; false: the transport stalls them.
    bool BulkOut(const std::vector<uint8_t>& data);
    // Up to `length` bytes for the IN endpoint; none: it stalls.
    std::optional<std::vector<uint8_t>> BulkIn(uint32_t length);
    // A bus or mass-storage reset: the next thing expected is a command block.
    void Reset();
    // True right after the status of a command left: a good moment to
    // look at the drive (a reboot takes it off the bus only then).
    bool StatusJustSent() const { return statusJustSent_; }
    const UsbIdentity& Identity() const { return target_.Identity(); }

  private:
    enum class Stage { Command, DataOut, DataIn, Status };
    std::optional<std::vector<uint8_t>> Descriptor(uint16_t value) const;
    void Run();

    ScsiTarget target_;
    Stage stage_ = Stage::Command;
    uint32_t tag_ = 0;
    uint32_t length_ = 0;
    uint8_t lun_ = 0;
    Direction direction_ = Direction::None;
    std::array<uint8_t, 16> cdb_{};
    std::vector<uint8_t> dataOut_;
    std::vector<uint8_t> dataIn_;
    size_t dataInSent_ = 0;
    uint32_t residue_ = 0;
    bool good_ = true;
    bool statusJustSent_ = false;
    uint8_t configuration_ = 0;
};

}  // namespace trennic::sim
