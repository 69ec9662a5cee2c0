// Protection settings: the access key and its wrong-key count, reads of the
// hidden area and the data LUNs bounded to their areas, the write-protect
// switch, the LUN report and the restart.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/open_devices.h"
#include "tests/secure/key_fixture.h"

namespace trennic::testing {
namespace {

using E = usb_key_partition_info_t;
// Widened as a signed value, the low half would turn the high half into ones, so this key exposes
// a wrong join of the two stored words.
constexpr uint64_t kKey = 0x1122334480000001ull;  // top bit of the low half set

// On the per-LUN families the 4096 hidden sectors come first and the data LUN of 20000 + 8000
// follows. On the single-LUN families the data LUN starts at 0 and the hidden area runs from 28000
// to the end.
void LayWithHiddenArea(KeyHost& key) {
    const E entries[] = {Entry(1, 4096, 0, kKey), Entry(3, 20000, 8000)};
    ASSERT_EQ(Trennic_FormatKey(key.h(), entries, 2), TN_OK);
}

// Wrong keys are counted in the settings sector at 0xE9, whether they come from a read or a key
// change. The right key sets the count back to 0. Five in a row leave the key in place; the sixth
// wipes its eight bytes and the count.
TEST(AccessKey, SixthWrongKeyInARowErasesIt) {
    for (uint32_t chip : kKeyChips) {
        SCOPED_TRACE(chip);
        KeyHost key(chip);
        LayWithHiddenArea(key);
        // Only the identical 64-bit value passes.
        const uint64_t wrongKeys[] = {kKey ^ 1, kKey & 0xFFFFFFFFu, kKey >> 32,
                                      kKey ^ (uint64_t{1} << 63)};
        // The values differ from the key in bit 0, in the high half, in both halves and in bit 63,
        // so a check of one half alone would let one through.
        for (uint64_t wrong : wrongKeys) {
            EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), wrong, 5), TN_ERR_KEY_WRONG_ACCESS_KEY);
        }
        EXPECT_EQ(key.Settings()[0xE9], 4);
        // The right key resets the count.
        ASSERT_EQ(Trennic_ModifyAccessKey(key.h(), kKey, kKey), TN_OK);
        EXPECT_EQ(key.Settings()[0xE9], 0);
        for (int i = 1; i <= 5; ++i) {
            // No buffer and no sectors are needed, because the key check answers first.
            EXPECT_EQ(Trennic_ReadMemory(key.h(), 0, 0, nullptr, 0, 7),
                      TN_ERR_KEY_WRONG_ACCESS_KEY);
        }
        auto s = key.Settings();
        EXPECT_EQ(s[0xE9], 5);
        EXPECT_EQ(GetBe32(&s[0xE1]), 0x11223344u);
        EXPECT_EQ(GetBe32(&s[0xE5]), 0x80000001u);
        EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), 7, 8), TN_ERR_KEY_WRONG_ACCESS_KEY);
        s = key.Settings();
        EXPECT_EQ(s[0xE9], 0);
        EXPECT_TRUE(
            std::all_of(s.begin() + 0xE1, s.begin() + 0xE9, [](uint8_t b) { return b == 0; }));
        // No key: every key is refused, also the one that was right.
        EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), kKey, 1), TN_ERR_KEY_WRONG_ACCESS_KEY);
        EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), 0, 1), TN_ERR_KEY_WRONG_ACCESS_KEY);
    }
}

// A change reads the settings sector twice, once to check the old key and once for the change
// itself, and then writes it. A failure in the second read or in the write has its own status,
// apart from that of a wrong key.
TEST(AccessKey, ModifyStoresTheNewKeyAndReportsSettingsFailures) {
    KeyHost key(kChip2806);
    LayWithHiddenArea(key);
    ASSERT_EQ(Trennic_ModifyAccessKey(key.h(), kKey, 0x0A0B0C0D0E0F1011ull), TN_OK);
    EXPECT_EQ(key.Settings()[0xE1], 0x0A);
    EXPECT_EQ(key.Settings()[0xE8], 0x11);
    // The check reads the sector, then the change's own read fails.
    key.AddFault(0xD4, std::nullopt, 2, false);
    EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), 0x0A0B0C0D0E0F1011ull, 2), TN_ERR_KEY_SETTINGS_READ);
    key.ClearFaults();
    key.AddFault(0xD3, std::nullopt);
    EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), 0x0A0B0C0D0E0F1011ull, 2),
              TN_ERR_KEY_SETTINGS_WRITE);
    key.ClearFaults();
    EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), kKey, 1), TN_ERR_KEY_WRONG_ACCESS_KEY);
    EXPECT_EQ(Trennic_ModifyAccessKey(reinterpret_cast<TN_HANDLE>(0x55), 0, 0), TN_ERR_NOT_OPEN);
}

// A stored key of 0 refuses every key: 0 is refused as the new key, as the
// format refuses it, before the old key is even checked.
TEST(AccessKey, ZeroIsRefusedAsTheNewKey) {
    KeyHost key(kChip1109);
    LayWithHiddenArea(key);
    const auto before = key.Settings();
    EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), kKey, 0), TN_ERR_KEY_NO_ACCESS_KEY);
    EXPECT_EQ(Trennic_ModifyAccessKey(key.h(), kKey ^ 1, 0), TN_ERR_KEY_NO_ACCESS_KEY);
    EXPECT_EQ(key.Settings(), before);  // neither the key nor its count changed
    EXPECT_EQ(Trennic_ReadMemory(key.h(), 0, 0, nullptr, 0, kKey), TN_OK);
}

// Kind 0 reads the hidden area with the key; kinds 1..3 a data LUN. Every
// read stays inside its area: past the data LUN lie the hidden area (on the
// single-LUN families) and the next LUN's private part.
TEST(ReadMemory, ReadsStayInTheirArea) {
    for (uint32_t chip : kKeyChips) {
        SCOPED_TRACE(chip);
        KeyHost key(chip);
        LayWithHiddenArea(key);
        const bool perLun = PerLunChip(chip);
        const uint64_t hidden = perLun ? 0 : 28000;
        const uint64_t lun0 = perLun ? 4096 : 0;
        std::vector<uint8_t> mark(512, 0xA5);
        key.PutRaw(hidden + 3, mark);
        std::vector<uint8_t> data(2 * 512, 0);
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 0, 2, data.data(), 2, kKey), TN_OK);
        EXPECT_TRUE(std::equal(mark.begin(), mark.end(), data.begin() + 512));
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 0, 2, data.data(), 2, kKey + 1),
                  TN_ERR_KEY_WRONG_ACCESS_KEY);
        // On the single-LUN families the hidden area takes all that is left, 262144 - 28000 =
        // 234144 sectors, not the 4096 asked for. A two-sector read may start at 234142; from
        // 234143 its second sector would lie outside.
        const uint32_t hiddenSectors = perLun ? 4096 : 0x40000 - 28000;
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 0, hiddenSectors - 2, data.data(), 2, kKey), TN_OK);
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 0, hiddenSectors - 1, data.data(), 2, kKey),
                  TN_ERR_KEY_READ);

        // The limit of a data LUN includes its private part: 20000 + 8000 sectors make 27999 the
        // last one.
        key.PutRaw(lun0 + 27999, mark);
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 1, 27998, data.data(), 2, 0), TN_OK);
        EXPECT_TRUE(std::equal(mark.begin(), mark.end(), data.begin() + 512));
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 1, 27999, data.data(), 2, 0), TN_ERR_KEY_READ);
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 2, 0, data.data(), 1, 0), TN_ERR_KEY_NO_LUN);
        key.host().ClearTrace();
        // Kind 5 names no area, yet the call answers TN_OK; the trace shows that no read command,
        // 28 or d8 07, was sent.
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 5, 0, data.data(), 1, 0), TN_OK);
        for (const auto& line : key.host().TraceLines()) {
            EXPECT_EQ(line.find(" 28 "), std::string::npos) << line;
            EXPECT_EQ(line.find(" d8 07 "), std::string::npos) << line;
        }
        // The 0801 chip reads with opcode 28 and the others with D8 07, so the fault has to match
        // the chip.
        key.AddFault(chip == kChip0801 ? 0x28 : 0xD8,
                     chip == kChip0801 ? std::nullopt : std::optional<uint8_t>(0x07));
        EXPECT_EQ(Trennic_ReadMemory(key.h(), 1, 0, data.data(), 1, 0), TN_ERR_KEY_READ);
    }
}

TEST(ReadMemory, SecondAndThirdLunOnPerLunFamilies) {
    KeyHost key(kChip1109);
    const E entries[] = {Entry(3, 1000, 1000), Entry(3, 2000, 500)};
    ASSERT_EQ(Trennic_FormatKey(key.h(), entries, 2), TN_OK);
    std::vector<uint8_t> mark(512, 0x3C), data(512);
    // The first LUN takes 1000 + 1000 sectors, so the second starts at 2000, and its last sector
    // is 2000 + 500 - 1 = 2499.
    key.PutRaw(2000 + 2499, mark);
    ASSERT_EQ(Trennic_ReadMemory(key.h(), 2, 2499, data.data(), 1, 0), TN_OK);
    EXPECT_EQ(data, mark);
    EXPECT_EQ(Trennic_ReadMemory(key.h(), 2, 2500, data.data(), 1, 0), TN_ERR_KEY_READ);
    EXPECT_EQ(Trennic_ReadMemory(key.h(), 3, 0, data.data(), 1, 0), TN_ERR_KEY_NO_LUN);
}

TEST(ReadOnly, SwitchAndWritableFlag) {
    for (uint32_t chip : kKeyChips) {
        SCOPED_TRACE(chip);
        KeyHost key(chip);
        ASSERT_EQ(Trennic_SetReadOnly(key.h(), 1), TN_OK);
        int readOnly = 0;
        ASSERT_EQ(Trennic_GetReadOnly(key.h(), &readOnly), TN_OK);
        EXPECT_EQ(readOnly, 1);
        if (chip == kChip0201) {
            EXPECT_EQ(key.Settings()[0x79], 0);
        }
        // A write-protected drive refuses the format's writes, and the format says so.
        const E entry = Entry(3, 20000);
        EXPECT_EQ(Trennic_FormatKey(key.h(), &entry, 1), TN_ERR_KEY_WRITE);
        EXPECT_EQ(key.Raw(0, 1), std::vector<uint8_t>(512, 0));
        ASSERT_EQ(Trennic_SetReadOnly(key.h(), 0), TN_OK);
        if (chip == kChip0201) {
            EXPECT_EQ(key.Settings()[0x79], 1);
        }
        key.AddFault(0xD8, 0x0D);
        EXPECT_EQ(Trennic_SetReadOnly(key.h(), 1), TN_ERR_KEY_WRITE_PROTECT);
    }
    KeyHost key(kChip0201);
    key.AddFault(0xD3, std::nullopt);
    EXPECT_EQ(Trennic_SetReadOnly(key.h(), 1), TN_ERR_KEY_WRITE_PROTECT);
}

TEST(KeyLunConfig, ReportsAttributesFromTheController) {
    KeyHost key(kChip2806);
    const E entries[] = {Entry(2, 1000), Entry(3, 3000, 100), Entry(4, 64)};
    ASSERT_EQ(Trennic_FormatKey(key.h(), entries, 3), TN_OK);
    const uint32_t types[] = {2, 3, 4};
    usb_key_partition_info_t got{};
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(Trennic_GetKeyLUNConfig(key.h(), i, &got), TN_OK) << i;
        EXPECT_EQ(got.lun_type, types[i - 1]) << i;
    }
    EXPECT_EQ(Trennic_GetKeyLUNConfig(key.h(), 4, &got), TN_ERR_KEY_NO_ENTRY);
    key.AddFault(0xD4, std::nullopt);
    EXPECT_EQ(Trennic_GetKeyLUNConfig(key.h(), 1, &got), TN_ERR_KEY_SETTINGS_READ);

    KeyHost bare(kChip1109);
    const E one = Entry(3, 1000);
    ASSERT_EQ(Trennic_FormatKey(bare.h(), &one, 1), TN_OK);
    EXPECT_EQ(Trennic_GetKeyLUNConfig(bare.h(), 2, &got), TN_ERR_KEY_NO_ENTRY);
}

// The nodes a restart drops are the drive's own: its handle, and handles
// whose serial is the same text, never one that merely begins with it.
TEST(ResetKey, DropsOnlyTheNodesOfTheSameDrive) {
    struct Case {
        const char* what;
        uintptr_t handle;
        const char* serial;
        std::vector<uintptr_t> left;
    } cases[] = {
        {"serial of another as prefix", 2, "AB", {1, 4, 5}},
        {"longer serial", 1, "ABC999", {2, 3, 4, 5}},
        {"blank serial", 4, "", {1, 2, 3, 5}},
        {"nobody else", 5, "Z", {1, 2, 3, 4}},
    };
    const std::pair<uintptr_t, const char*> nodes[] = {
        {1, "ABC999"}, {2, "AB"}, {3, "AB"}, {4, ""}, {5, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device::ResetOpenDevicesForTesting();
        for (const auto& [handle, serial] : nodes) {
            device::OpenDeviceNode node;
            node.handle = static_cast<platform::Handle>(handle);
            std::memcpy(node.serial.data(), serial, std::strlen(serial));
            device::AppendOpenDevice(node);
        }
        uint8_t serial[device::kSerialBytes] = {};
        std::memcpy(serial, c.serial, std::strlen(c.serial));
        device::DropOpenDevicesOfDrive(static_cast<platform::Handle>(c.handle), serial);
        std::vector<uintptr_t> left;
        for (const auto& n : device::OpenDevices())
            left.push_back(static_cast<uintptr_t>(n.handle));
        EXPECT_EQ(left, c.left);
    }
    device::ResetOpenDevicesForTesting();
}

TEST(ResetKey, RestartDropsTheDeviceAndItsLogin) {
    KeyHost key(kChip2806);
    const E entry = Entry(3, 20000, 4000);
    ASSERT_EQ(Trennic_FormatKey(key.h(), &entry, 1), TN_OK);
    ASSERT_EQ(Trennic_LoginPrivateArea(key.h(), ""), TN_OK);
    ASSERT_EQ(Trennic_ResetKey(key.h()), TN_OK);
    // The restart closes the device, so the old handle is unknown from here on, and the private
    // part is switched out without a logout.
    EXPECT_EQ(Trennic_ResetKey(key.h()), TN_ERR_NOT_OPEN);
    EXPECT_EQ(Trennic_LogoutPrivateArea(key.h()), TN_ERR_NOT_OPEN);
    EXPECT_FALSE(sim::ExportKeyPart(key.host().Dir(), 'E', 0, true, key.host().Dir() + "/p.img"));

    KeyHost failing(kChip2806);
    failing.AddFault(0xD8, 0x10);
    // A failed restart leaves the handle open, which lets the second attempt get as far as the C0
    // command and its own status.
    EXPECT_EQ(Trennic_ResetKey(failing.h()), TN_ERR_KEY_RESTART);
    failing.ClearFaults();
    failing.AddFault(0xC0, std::nullopt);
    EXPECT_EQ(Trennic_ResetKey(failing.h()), TN_ERR_KEY_SERIAL_READ);
}

}  // namespace
}  // namespace trennic::testing
