// A partitioned key on a virtual host. (The secure tests also use the device
// fixture, whose TraceLine differs from the one of sim_fixture.h: read the
// trace here as text only, with TempHost::TraceLines().)
//
// A partitioned key on a virtual host: one drive on E: of the chip asked
// for, opened with Trennic_OpenUSBDevice, with helpers to read its settings
// sector and lay out a key.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/bytes.h"
#include "sim/sim.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::testing {

inline constexpr uint32_t kChip0801 = 0x16030801;
inline constexpr uint32_t kChip1109 = 0x16031109;
inline constexpr uint32_t kChip2806 = 0x28060100;
inline constexpr uint32_t kChip0201 = 0x02010100;
// With the extended-security bit this variant uses the encrypted scheme.
inline constexpr uint32_t kChip2806Encrypted = 0x28060200;
inline constexpr uint32_t kKeyChips[] = {kChip0801, kChip1109, kChip2806, kChip0201};

inline bool PerLunChip(uint32_t chip) {
    return chip == kChip1109 || (chip >> 16) == 0x2806;
}
inline uint8_t SettingsIndex(uint32_t chip) {
    return (chip & 0xFFFF) == 0x0801 || (chip & 0xFFFF) == 0x1109 ? 0x10 : 1;
}
inline size_t RecordBase(uint32_t chip) {
    return chip == kChip1109 ? 0x40 : 0x3C;  // 0x2806
}

inline usb_key_partition_info_t Entry(uint32_t type, uint32_t pub, uint32_t priv = 0,
                                      uint64_t key = 0) {
    return usb_key_partition_info_t{24, type, pub, priv, key};
}

class KeyHost {
  public:
    explicit KeyHost(uint32_t chip, uint64_t capacity = 0x40000,
                     nlohmann::json device = nlohmann::json::object())
        : chip_(chip), host_({MakeDrive(chip, capacity, std::move(device))}) {
        handle_ = Trennic_OpenUSBDevice("\\\\.\\E:", TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
        EXPECT_NE(handle_, TN_INVALID_HANDLE_VALUE);
    }
    ~KeyHost() {
        if (handle_ != TN_INVALID_HANDLE_VALUE) Trennic_CloseUSBDevice(handle_);
    }

    TN_HANDLE h() const { return handle_; }
    uint32_t chip() const { return chip_; }
    TempHost& host() { return host_; }

    std::array<uint8_t, 512> Settings() const {
        auto state = host_.State("drive-E");
        std::array<uint8_t, 512> s{};
        if (state) s = state->ReservedSector(SettingsIndex(chip_));
        return s;
    }
    template <typename F>
    void EditSettings(F&& edit) const {
        auto state = host_.State("drive-E");
        if (!state) return;
        edit(state->ReservedSector(SettingsIndex(chip_)));
        TempHost::SaveState(*state);
    }
    // Device sectors as the drive keeps them (LUN 0's image is the whole memory).
    std::vector<uint8_t> Raw(uint64_t sector, uint32_t count) const {
        std::vector<uint8_t> out(size_t{count} * 512);
        if (auto state = host_.State("drive-E")) state->ReadLun(0, sector, count, out.data());
        return out;
    }
    void PutRaw(uint64_t sector, const std::vector<uint8_t>& bytes) const {
        auto state = host_.State("drive-E");
        if (!state) return;
        state->WriteLun(0, sector, static_cast<uint32_t>(bytes.size() / 512), bytes.data());
        TempHost::SaveState(*state);
    }
    void AddFault(uint8_t opcode, std::optional<uint8_t> sub, uint32_t occurrence = 1,
                  bool always = true) {
        host_.EditSpec("drive-E", [&](sim::DriveSpec& d) {
            d.faults.push_back(sim::CommandFault{opcode, sub, occurrence, always, false});
        });
    }
    void ClearFaults() {
        host_.EditSpec("drive-E", [](sim::DriveSpec& d) { d.faults.clear(); });
    }

  private:
    static sim::DriveSpec MakeDrive(uint32_t chip, uint64_t capacity, nlohmann::json device) {
        sim::DriveSpec d = Drive('E', chip, capacity);
        d.device = std::move(device);
        return d;
    }
    uint32_t chip_;
    TempHost host_;
    TN_HANDLE handle_ = TN_INVALID_HANDLE_VALUE;
};

}  // namespace trennic::testing
