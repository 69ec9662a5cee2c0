// The SCSI side of a served drive. The commands a disk driver sends on its
// own (inquiry, unit ready, sense, mode pages, cache and medium control)
// are answered here; capacity, sector reads and writes and every vendor
// command are the controller model's, so their faults, pacing and state
// are those the simulated backend shows.
#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "sim/usb_storage.h"

namespace trennic::sim {
namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllowRemoval = 0x1E;
// READ CAPACITY(10) (0x25) goes to the drive model as the vendor commands do.
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSynchronizeCache10 = 0x35;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kServiceActionIn16 = 0x9E;
constexpr uint8_t kReadCapacity16 = 0x10;

constexpr uint8_t kWriteProtectedMedium = 0x80;  // status byte of a LUN

constexpr Sense kNoSense{0x00, 0x00, 0x00};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kOutOfRange{0x05, 0x21, 0x00};
constexpr Sense kInvalidField{0x05, 0x24, 0x00};
constexpr Sense kLunNotSupported{0x05, 0x25, 0x00};
constexpr Sense kWriteProtected{0x07, 0x27, 0x00};
constexpr Sense kUnrecoveredRead{0x03, 0x11, 0x00};
constexpr Sense kWriteError{0x03, 0x0C, 0x00};

constexpr size_t kFixedSense = 18;
constexpr size_t kStandardInquiry = 36;

std::vector<uint8_t> Cut(std::vector<uint8_t> data, size_t limit) {
    if (data.size() > limit) data.resize(limit);
    return data;
}

// Printable text of a field, space-padded to `width`; `fallback` when blank.
std::string TextField(const uint8_t* bytes, size_t size, size_t width, const char* fallback) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(bytes[i]);
        text.push_back(c >= 0x20 && c < 0x7F ? c : ' ');
    }
    if (text.find_first_not_of(' ') == std::string::npos) text = fallback;
    text.resize(width, ' ');
    return text;
}

// The serial field: leading zero bytes skipped, ended by the first zero.
std::string SerialField(const uint8_t* bytes, size_t size) {
    size_t i = 0;
    while (i < size && bytes[i] == 0) ++i;
    std::string serial;
    for (; i < size && bytes[i] != 0; ++i) {
        if (bytes[i] < 0x20 || bytes[i] >= 0x7F) return {};
        serial.push_back(static_cast<char>(bytes[i]));
    }
    return serial;
}

bool FamilyIs(uint32_t chip, uint16_t family) {
    return chip >> 16 == family;
}

uint16_t SectionId(const nlohmann::json& device, const char* key, uint16_t fallback) {
    if (!device.is_object() || !device.contains(key)) return fallback;
    std::string why;
    const auto value = DescriptionNumber(device.at(key), 0xFFFF, why);
    return value ? static_cast<uint16_t>(*value) : fallback;
}

}  // namespace

UsbIdentity ReadUsbIdentity(const std::string& hostDir, const std::string& driveName) {
    UsbIdentity id;
    id.vendor = TextField(nullptr, 0, 8, "Trennic");
    id.product = TextField(nullptr, 0, 16, "Virtual drive");
    auto opened = DriveState::Open(hostDir, driveName);
    if (!opened) return id;
    DriveState& state = **opened.value;
    const DriveSpec& desc = state.Description();
    const uint32_t chip = desc.chipId;
    id.luns = static_cast<uint8_t>(std::clamp<size_t>(desc.luns.size(), 1, 8));
    const auto& s = state.ReservedSector(FamilyIs(chip, 0x1603) ? 16 : 1);
    id.vendorId = static_cast<uint16_t>(s[2] | s[3] << 8);
    id.productId = static_cast<uint16_t>(s[4] | s[5] << 8);
    if (id.vendorId == 0 && id.productId == 0) {
        // A settings sector without identifiers: those of the device block.
        id.vendorId = SectionId(desc.device, "vid", 0x5E4D);
        id.productId = SectionId(desc.device, "pid", 0x0A01);
    }
    size_t product = 77;
    if (chip == 0x16031109) product = 14;
    if (FamilyIs(chip, 0x2806)) product = 43;
    id.vendor = TextField(s.data() + 6, 8, 8, "Trennic");
    id.product = TextField(s.data() + product, 16, 16, "Virtual drive");
    id.serial = SerialField(s.data() + (chip == 0x16031109 ? 0x22 : 0x12), 25);
    return id;
}

ScsiTarget::ScsiTarget(VirtualDrive& drive, UsbIdentity identity)
    : drive_(drive), identity_(std::move(identity)) {}

ScsiOutcome ScsiTarget::Fail(uint8_t lun, Sense sense) {
    sense_[lun % sense_.size()] = sense;
    return ScsiOutcome{false, {}};
}

ScsiOutcome ScsiTarget::Execute(uint8_t lun, const uint8_t* cdb, Direction direction,
                                const std::vector<uint8_t>& dataOut, uint32_t length) {
    const DriveSpec desc = drive_.Description();
    if (lun >= desc.luns.size() || lun >= sense_.size()) {
        if (cdb[0] == kRequestSense) {
            std::vector<uint8_t> reply(kFixedSense, 0);
            reply[0] = 0x70;
            reply[2] = kLunNotSupported.key;
            reply[7] = 10;
            reply[12] = kLunNotSupported.asc;
            return ScsiOutcome{true, Cut(std::move(reply), std::min<uint32_t>(length, cdb[4]))};
        }
        return ScsiOutcome{false, {}};
    }
    switch (cdb[0]) {
        case kTestUnitReady:
        case kRequestSense:
        case kInquiry:
        case kModeSense6:
        case kModeSense10:
        case kStartStopUnit:
        case kPreventAllowRemoval:
        case kSynchronizeCache10:
            return Standard(lun, cdb, desc, length);
        case kServiceActionIn16:
            if ((cdb[1] & 0x1F) == kReadCapacity16) return Standard(lun, cdb, desc, length);
            return Fail(lun, kInvalidOpcode);
        default:
            return ThroughModel(lun, cdb, direction, dataOut, length, desc);
    }
}

ScsiOutcome ScsiTarget::Standard(uint8_t lun, const uint8_t* cdb, const DriveSpec& desc,
                                 uint32_t length) {
    const LunSpec& unit = desc.luns[lun];
    switch (cdb[0]) {
        case kRequestSense: {
            const Sense sense = sense_[lun];
            sense_[lun] = kNoSense;
            std::vector<uint8_t> reply(kFixedSense, 0);
            reply[0] = 0x70;
            reply[2] = sense.key;
            reply[7] = kFixedSense - 8;
            reply[12] = sense.asc;
            reply[13] = sense.ascq;
            return ScsiOutcome{true, Cut(std::move(reply), std::min<uint32_t>(length, cdb[4]))};
        }
        case kInquiry:
            if ((cdb[1] & 0x01) != 0 && cdb[2] != 0x00 &&
                !(cdb[2] == 0x80 && !identity_.serial.empty())) {
                return Fail(lun, kInvalidField);
            }
            return ScsiOutcome{true, Inquiry(cdb, length)};
        case kModeSense6:
        case kModeSense10: {
            const bool ten = cdb[0] == kModeSense10;
            const uint32_t allocation = ten ? GetBe16(cdb + 7) : cdb[4];
            auto reply = ModeSense(ten, (unit.statusByte & kWriteProtectedMedium) != 0);
            return ScsiOutcome{true, Cut(std::move(reply), std::min(length, allocation))};
        }
        case kServiceActionIn16: {
            std::vector<uint8_t> reply(32, 0);
            const uint64_t last = unit.capacitySectors - 1;
            PutBe32(reply.data(), static_cast<uint32_t>(last >> 32));
            PutBe32(reply.data() + 4, static_cast<uint32_t>(last));
            PutBe32(reply.data() + 8, kSector);
            return ScsiOutcome{true, Cut(std::move(reply), std::min(length, GetBe32(cdb + 10)))};
        }
        default:  // unit ready, start-stop, medium removal, cache: nothing is held back
            return ScsiOutcome{};
    }
}

ScsiOutcome ScsiTarget::ThroughModel(uint8_t lun, const uint8_t* cdb, Direction direction,
                                     const std::vector<uint8_t>& dataOut, uint32_t length,
                                     const DriveSpec& desc) {
    const LunSpec& unit = desc.luns[lun];
    const bool read = cdb[0] == kRead10, write = cdb[0] == kWrite10;
    if (read || write) {
        if (uint64_t{GetBe32(cdb + 2)} + GetBe16(cdb + 7) > unit.capacitySectors) {
            return Fail(lun, kOutOfRange);
        }
        if (write && (unit.statusByte & kWriteProtectedMedium) != 0) {
            return Fail(lun, kWriteProtected);
        }
    }
    std::vector<uint8_t> buffer(length, 0);
    if (direction == Direction::Out) {
        std::copy_n(dataOut.begin(), std::min<size_t>(dataOut.size(), length), buffer.begin());
    }
    Command command;
    command.cdb = cdb;
    command.direction = direction;
    command.data = length > 0 ? buffer.data() : nullptr;
    command.length = length;
    command.lun = lun;
    if (!drive_.Execute(command)) {
        if (read) return Fail(lun, kUnrecoveredRead);
        if (write) return Fail(lun, kWriteError);
        return Fail(lun, kInvalidField);
    }
    if (direction != Direction::In) return ScsiOutcome{};
    return ScsiOutcome{true, std::move(buffer)};
}

std::vector<uint8_t> ScsiTarget::Inquiry(const uint8_t* cdb, uint32_t length) const {
    const uint32_t allocation = std::min<uint32_t>(length, GetBe16(cdb + 3));
    std::vector<uint8_t> reply;
    if ((cdb[1] & 0x01) != 0) {
        if (cdb[2] == 0x00) {
            reply = {0x00, 0x00, 0x00, 0x01, 0x00};
            if (!identity_.serial.empty()) {
                reply[3] = 2;
                reply.push_back(0x80);
            }
        } else {
            reply = {0x00, 0x80, 0x00, static_cast<uint8_t>(identity_.serial.size())};
            reply.insert(reply.end(), identity_.serial.begin(), identity_.serial.end());
        }
        return Cut(std::move(reply), allocation);
    }
    reply.assign(kStandardInquiry, 0);
    reply[1] = 0x80;  // removable medium
    reply[2] = 0x02;
    reply[3] = 0x02;
    reply[4] = kStandardInquiry - 5;
    std::memcpy(reply.data() + 8, identity_.vendor.data(), 8);
    std::memcpy(reply.data() + 16, identity_.product.data(), 16);
    std::memcpy(reply.data() + 32, "1.00", 4);
    return Cut(std::move(reply), allocation);
}

// The header alone: no block descriptor, no pages (the driver then takes
// a write-through cache), the write protection in the device byte.
std::vector<uint8_t> ScsiTarget::ModeSense(bool ten, bool writeProtected) const {
    const uint8_t device = writeProtected ? 0x80 : 0x00;
    if (ten) return {0x00, 0x06, 0x00, device, 0x00, 0x00, 0x00, 0x00};
    return {0x03, 0x00, device, 0x00};
}

}  // namespace trennic::sim
