// The USB side of a served drive: descriptors, the requests of endpoint 0
// and the bulk-only transport (command block, data stage, status).
#include <algorithm>

#include "platform/bytes.h"
#include "sim/usb_storage.h"

namespace trennic::sim {
namespace {

constexpr uint32_t kCommandSignature = 0x43425355;  // "USBC"
constexpr uint32_t kStatusSignature = 0x53425355;   // "USBS"
constexpr size_t kCommandBlockWrapper = 31;
constexpr size_t kCommandStatusWrapper = 13;

constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;
constexpr uint8_t kDescriptorQualifier = 6;

constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kSetInterface = 0x0B;
constexpr uint8_t kGetMaxLun = 0xFE;
constexpr uint8_t kMassStorageReset = 0xFF;

constexpr uint8_t kStringManufacturer = 1;
constexpr uint8_t kStringProduct = 2;
constexpr uint8_t kStringSerial = 3;

std::vector<uint8_t> StringDescriptor(const std::string& text) {
    std::string trimmed = text.substr(0, std::min<size_t>(text.size(), 126));
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * trimmed.size()), kDescriptorString};
    for (char c : trimmed) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

void PutLe16At(std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

MassStorageDevice::MassStorageDevice(VirtualDrive& drive, UsbIdentity identity)
    : target_(drive, std::move(identity)) {}

std::optional<std::vector<uint8_t>> MassStorageDevice::Descriptor(uint16_t value) const {
    const UsbIdentity& id = target_.Identity();
    const uint8_t type = static_cast<uint8_t>(value >> 8), index = static_cast<uint8_t>(value);
    switch (type) {
        case kDescriptorDevice: {
            std::vector<uint8_t> d{18,
                                   kDescriptorDevice,
                                   0x00,
                                   0x02,
                                   0,
                                   0,
                                   0,
                                   64,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0x00,
                                   0x01,
                                   kStringManufacturer,
                                   kStringProduct,
                                   static_cast<uint8_t>(id.serial.empty() ? 0 : kStringSerial),
                                   1};
            PutLe16At(d, 8, id.vendorId);
            PutLe16At(d, 10, id.productId);
            return d;
        }
        case kDescriptorQualifier:
            return std::vector<uint8_t>{10, kDescriptorQualifier, 0x00, 0x02, 0, 0, 0, 64, 1, 0};
        case kDescriptorConfiguration: {
            if (index != 0) return std::nullopt;
            std::vector<uint8_t> d{9,        kDescriptorConfiguration,
                                   32,       0,
                                   1,        1,
                                   0,        0x80,
                                   50,  // bus powered, 100 mA
                                   9,        4,
                                   0,        0,
                                   2,        0x08,
                                   0x06,     0x50,
                                   0,  // mass storage, SCSI, bulk-only
                                   7,        5,
                                   kBulkIn,  0x02,
                                   0,        0,
                                   0,  //
                                   7,        5,
                                   kBulkOut, 0x02,
                                   0,        0,
                                   0};
            PutLe16At(d, 22, kMaxPacket);
            PutLe16At(d, 29, kMaxPacket);
            return d;
        }
        case kDescriptorString:
            switch (index) {
                case 0:
                    return std::vector<uint8_t>{4, kDescriptorString, 0x09, 0x04};  // English (US)
                case kStringManufacturer:
                    return StringDescriptor(id.vendor);
                case kStringProduct:
                    return StringDescriptor(id.product);
                case kStringSerial:
                    if (id.serial.empty()) return std::nullopt;
                    return StringDescriptor(id.serial);
                default:
                    return std::nullopt;
            }
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> MassStorageDevice::Control(const SetupPacket& setup) {
    std::optional<std::vector<uint8_t>> reply;
    const uint8_t kind = setup.requestType & 0x60;  // standard, class
    if (kind == 0x00) {
        switch (setup.request) {
            case kGetDescriptor:
                reply = Descriptor(setup.value);
                break;
            case kGetStatus:
                reply = std::vector<uint8_t>{0, 0};
                break;
            case kGetConfiguration:
                reply = std::vector<uint8_t>{configuration_};
                break;
            case kSetConfiguration:
                configuration_ = static_cast<uint8_t>(setup.value);
                reply = std::vector<uint8_t>{};
                break;
            case kGetInterface:
                reply = std::vector<uint8_t>{0};
                break;
            case kClearFeature:
            case kSetInterface:
                reply = std::vector<uint8_t>{};
                break;
            default:
                break;
        }
    } else if (kind == 0x20) {
        if (setup.request == kGetMaxLun && setup.requestType == 0xA1) {
            reply = std::vector<uint8_t>{static_cast<uint8_t>(target_.Identity().luns - 1)};
        } else if (setup.request == kMassStorageReset && setup.requestType == 0x21) {
            Reset();
            reply = std::vector<uint8_t>{};
        }
    }
    if (reply && reply->size() > setup.length) reply->resize(setup.length);
    return reply;
}

void MassStorageDevice::Reset() {
    stage_ = Stage::Command;
    dataOut_.clear();
    dataIn_.clear();
    dataInSent_ = 0;
}

bool MassStorageDevice::BulkOut(const std::vector<uint8_t>& data) {
    statusJustSent_ = false;
    if (stage_ == Stage::DataOut) {
        dataOut_.insert(dataOut_.end(), data.begin(), data.end());
        if (dataOut_.size() >= length_) {
            dataOut_.resize(length_);
            Run();
        }
        return true;
    }
    if (stage_ != Stage::Command || data.size() != kCommandBlockWrapper ||
        GetLe32(data.data()) != kCommandSignature || data[14] == 0 || data[14] > 16) {
        return false;
    }
    tag_ = GetLe32(data.data() + 4);
    length_ = GetLe32(data.data() + 8);
    lun_ = data[13] & 0x0F;
    cdb_.fill(0);
    std::copy_n(data.begin() + 15, data[14], cdb_.begin());
    dataOut_.clear();
    if (length_ == 0) {
        direction_ = Direction::None;
        Run();
    } else if ((data[12] & 0x80) != 0) {
        direction_ = Direction::In;
        Run();
    } else {
        direction_ = Direction::Out;
        stage_ = Stage::DataOut;
    }
    return true;
}

void MassStorageDevice::Run() {
    ScsiOutcome outcome = target_.Execute(lun_, cdb_.data(), direction_, dataOut_, length_);
    good_ = outcome.good;
    dataIn_ = std::move(outcome.dataIn);
    if (dataIn_.size() > length_) dataIn_.resize(length_);
    dataInSent_ = 0;
    residue_ = direction_ == Direction::In ? length_ - static_cast<uint32_t>(dataIn_.size()) : 0;
    if (direction_ == Direction::Out && !good_) residue_ = length_;
    stage_ = direction_ == Direction::In ? Stage::DataIn : Stage::Status;
}

std::optional<std::vector<uint8_t>> MassStorageDevice::BulkIn(uint32_t length) {
    statusJustSent_ = false;
    if (stage_ == Stage::DataIn) {
        const size_t chunk = std::min<size_t>(length, dataIn_.size() - dataInSent_);
        std::vector<uint8_t> out(
            dataIn_.begin() + static_cast<std::ptrdiff_t>(dataInSent_),
            dataIn_.begin() + static_cast<std::ptrdiff_t>(dataInSent_ + chunk));
        dataInSent_ += chunk;
        // A short packet ends the data stage early; so does the whole length.
        if (chunk < length || dataInSent_ >= length_) stage_ = Stage::Status;
        return out;
    }
    if (stage_ != Stage::Status || length < kCommandStatusWrapper) return std::nullopt;
    std::vector<uint8_t> status(kCommandStatusWrapper, 0);
    PutLe32(status.data(), kStatusSignature);
    PutLe32(status.data() + 4, tag_);
    PutLe32(status.data() + 8, residue_);
    status[12] = good_ ? 0 : 1;
    stage_ = Stage::Command;
    statusJustSent_ = true;
    return status;
}

}  // namespace trennic::sim
