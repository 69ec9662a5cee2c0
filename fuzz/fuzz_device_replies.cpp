// What the kit makes of a drive's replies: a host whose one drive answers
// every command with the next bytes of the input (zeros past its end; once
// the input is used up, nothing more is delivered) and names a chip the first
// byte picks,
// read by the readers of the chip ID, the information block and parameter
// sector, the FDM sector, the U-block, the status pages and the scan.
// AddressSanitizer watches the buffers; nothing may crash or hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "platform/host.h"
#include "tests/support/inert_host.h"
#include "trennic.h"

namespace {

using namespace trennic;

class FreeLock : public platform::NamedLock {
  public:
    bool Wait() override { return true; }
    void Release() override {}
};

class ReplyHost : public testing::InertHost {
  public:
    // The first input byte picks the chip the drive names; the rest are replies.
    explicit ReplyHost(std::span<const uint8_t> input)
        : chip_(kChips[input.empty() ? 0 : input[0] % std::size(kChips)]),
          replies_(input.empty() ? input : input.subspan(1)) {}

    static constexpr platform::Handle kDrive = 0x1000;

    platform::Handle OpenDevice(std::string_view path, uint32_t, uint32_t) override {
        return path.size() == 6 && (path[4] == 'E' || path[4] == 'e') ? kDrive
                                                                      : platform::kInvalidHandle;
    }
    bool CloseDevice(platform::Handle h) override { return h == kDrive; }
    bool LockVolume(platform::Handle) override { return true; }
    platform::DriveType DriveTypeOf(std::string_view root) override {
        return !root.empty() && (root[0] == 'E' || root[0] == 'e') ? platform::DriveType::Removable
                                                                   : platform::DriveType::NoRootDir;
    }
    std::string TraceName(platform::Handle) override { return "E:"; }
    std::unique_ptr<platform::NamedLock> CreateNamedLock(std::string_view, bool) override {
        return std::make_unique<FreeLock>();
    }
    std::unique_ptr<platform::NamedLock> OpenNamedLock(std::string_view) override {
        return std::make_unique<FreeLock>();
    }

    bool Transfer(platform::Handle h, ScsiRequest& request) override {
        if (h != kDrive) return false;
        // A request that finds no input left is not delivered: every poll ends.
        if (used_ >= replies_.size()) return false;
        const uint32_t length = request.record.DataTransferLength;
        // The chip ID comes from the choice, so that the input goes to the readers.
        if (request.record.Cdb[0] == 0xCA && request.record.DataIn == 1 && length >= 4 &&
            request.data != nullptr) {
            auto* out = static_cast<uint8_t*>(request.data);
            std::memset(out, 0, length);
            for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(chip_ >> (24 - 8 * i));
            return true;
        }
        if (request.record.DataIn == 1 && length != 0 && request.data != nullptr) {
            auto* out = static_cast<uint8_t*>(request.data);
            const size_t n = std::min<size_t>(length, replies_.size() - used_);
            std::memcpy(out, replies_.data() + used_, n);
            std::memset(out + n, 0, length - n);
            used_ += n;
        } else {
            ++used_;  // a command without data takes one byte: its turn
        }
        return true;
    }

  private:
    static constexpr uint32_t kChips[] = {0x16030801, 0x16031109, 0x28060100, 0x28060200,
                                          0x02010100, 0x05020200, 0x12345678};
    uint32_t chip_;
    std::span<const uint8_t> replies_;
    size_t used_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::InstallHost(std::make_unique<ReplyHost>(std::span<const uint8_t>(data, size)));

    _SDeviceInfo_4RecoveryAndUdate rec;
    std::memset(&rec, 0, sizeof rec);
    std::strcpy(rec.szDrvName, "\\\\.\\E:");
    rec.hDevice = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, rec.szDrvName);
    if (rec.hDevice != TN_INVALID_HANDLE_VALUE) {
        if (Trennic_GetLLFParam(rec.hDevice, &rec.LLFParam, &rec.dwChipVer) == 0) {
            rec.dwEnableFixups = 1;
            rec.bUpdateCodeBank = 1;
            Trennic_GetCodeBankVer(rec.hDevice, &rec);
            Trennic_GetUBlkParam(rec.hDevice, &rec);
        }
    }
    std::vector<DiskList> list(32);
    uint32_t result = 0;
    Trennic_ScanDiskInfo(list.data(), &result);
    const TN_HANDLE open = Trennic_OpenUSBDevice("\\\\.\\E:", 3);
    if (open != TN_INVALID_HANDLE_VALUE) {
        int readOnly = 0;
        Trennic_GetReadOnly(open, &readOnly);
        Trennic_GetMemoryCapacity(open);
        char letter = 0;
        for (uint32_t lun = 0; lun < 3; ++lun) Trennic_GetLUNDriveLetter(open, lun, &letter);
        Trennic_CloseUSBDevice(open);
    }
    platform::ResetHost();
    return 0;
}
