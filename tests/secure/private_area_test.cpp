// Password and private area on each family: registration, login and logout
// with their statuses, the password fields, the switch registers, and the
// encrypted scheme with its data key.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "device/open_devices.h"
#include "format/key_io.h"
#include "tests/secure/key_fixture.h"

namespace trennic::testing {
namespace {

using E = usb_key_partition_info_t;

// A formatted key with one data LUN of a public and a private part.
void Lay(KeyHost& key) {
    const E entries[] = {Entry(3, 20000, 10000)};
    ASSERT_EQ(Trennic_FormatKey(key.h(), entries, 1), TN_OK);
}

TEST(PrivateArea, StatusTablePerFamily) {
    for (uint32_t chip : kKeyChips) {
        SCOPED_TRACE(chip);
        KeyHost key(chip);
        Lay(key);
        struct Step {
            const char* what;
            uint32_t status;
        };
        auto login = [&](const char* p) { return Trennic_LoginPrivateArea(key.h(), p); };
        auto logout = [&] { return Trennic_LogoutPrivateArea(key.h()); };
        EXPECT_EQ(Trennic_IsPasswordRegistered(key.h()), TN_ERR_KEY_NO_PASSWORD);
        EXPECT_EQ(logout(), TN_ERR_KEY_NOT_OPEN);
        EXPECT_EQ(login("nope"), TN_ERR_KEY_WRONG_PASSWORD);
        // No password: the empty one opens.
        EXPECT_EQ(login(""), TN_OK);
        EXPECT_EQ(login(""), TN_ERR_KEY_ALREADY_OPEN);
        EXPECT_EQ(logout(), TN_OK);
        EXPECT_EQ(logout(), TN_ERR_KEY_NOT_OPEN);

        EXPECT_EQ(Trennic_ChangePassword(key.h(), "x", "secret", "h"), TN_ERR_KEY_WRONG_PASSWORD);
        ASSERT_EQ(Trennic_ChangePassword(key.h(), "", "secret", "my hint"), TN_OK);
        EXPECT_EQ(Trennic_IsPasswordRegistered(key.h()), TN_OK);
        // Registered: the empty password is refused before any check.
        EXPECT_EQ(login(""), TN_ERR_KEY_WRONG_PASSWORD);
        EXPECT_EQ(login(nullptr), TN_ERR_KEY_WRONG_PASSWORD);
        EXPECT_EQ(login("secre"), TN_ERR_KEY_WRONG_PASSWORD);
        EXPECT_EQ(login("secret!"), TN_ERR_KEY_WRONG_PASSWORD);
        EXPECT_EQ(Trennic_ChangePassword(key.h(), "", "other", ""), TN_ERR_KEY_WRONG_PASSWORD);
        EXPECT_EQ(login("secret"), TN_OK);
        EXPECT_EQ(logout(), TN_OK);
        EXPECT_EQ(Trennic_ChangePassword(key.h(), "secret", "other", ""), TN_OK);
        EXPECT_EQ(login("secret"), TN_ERR_KEY_WRONG_PASSWORD);
        EXPECT_EQ(login("other"), TN_OK);

        EXPECT_EQ(Trennic_LoginPrivateArea(reinterpret_cast<TN_HANDLE>(0x999), ""),
                  TN_ERR_NOT_OPEN);
        EXPECT_EQ(Trennic_IsPasswordRegistered(reinterpret_cast<TN_HANDLE>(0x999)),
                  TN_ERR_NOT_OPEN);
    }
}

// Fields in the clear: 8 bytes on the single-LUN families, 16 per LUN on
// the others, stored without a terminator when full. A longer new password
// is refused: cut to the field, the password the user chose would no
// longer open the area.
TEST(PrivateArea, PasswordFieldsAndLengths) {
    struct Case {
        uint32_t chip;
        size_t field;
        size_t hint;
        size_t hintWidth;
    };
    const Case cases[] = {{kChip0801, 0x2B, 0x33, 8},
                          {kChip0201, 0x2B, 0x33, 8},
                          {kChip1109, 0x81, 0x91, 32},
                          {kChip2806, 0x81, 0x91, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        KeyHost key(c.chip);
        Lay(key);
        const size_t width = c.field == 0x2B ? 8 : 16;
        const std::string full(width, 'k');
        const std::string longer = full + "9";
        EXPECT_EQ(Trennic_ChangePassword(key.h(), "", longer.c_str(), ""),
                  TN_ERR_KEY_PASSWORD_LONG);
        EXPECT_EQ(Trennic_IsPasswordRegistered(key.h()), TN_ERR_KEY_NO_PASSWORD);
        const std::string hint(40, 'h');
        ASSERT_EQ(Trennic_ChangePassword(key.h(), "", full.c_str(), hint.c_str()), TN_OK);
        const auto s = key.Settings();
        EXPECT_EQ(std::string(s.begin() + c.field, s.begin() + c.field + width), full);
        EXPECT_EQ(std::string(s.begin() + c.hint, s.begin() + c.hint + c.hintWidth),
                  std::string(c.hintWidth, 'h'));
        EXPECT_EQ(Trennic_LoginPrivateArea(key.h(), longer.c_str()), TN_ERR_KEY_WRONG_PASSWORD);
        EXPECT_EQ(Trennic_LoginPrivateArea(key.h(), full.c_str()), TN_OK);
    }
}

TEST(PrivateArea, StoreFailureAndFailedSettingsRead) {
    KeyHost key(kChip1109);
    Lay(key);
    key.AddFault(0xD3, std::nullopt);
    EXPECT_EQ(Trennic_ChangePassword(key.h(), "", "pw", ""), TN_ERR_KEY_PASSWORD_STORE);
    key.ClearFaults();
    key.AddFault(0xD4, std::nullopt);
    EXPECT_EQ(Trennic_IsPasswordRegistered(key.h()), TN_ERR_KEY_NO_PASSWORD);
    EXPECT_EQ(Trennic_LoginPrivateArea(key.h(), ""), TN_ERR_KEY_WRONG_PASSWORD);
}

// The drive shows the private part only while it is switched in; the
// capacity and the status bits follow the switch.
TEST(PrivateArea, DriveShowsThePrivatePartOnlyWhenIn) {
    for (uint32_t chip : kKeyChips) {
        SCOPED_TRACE(chip);
        KeyHost key(chip);
        Lay(key);
        const std::string out = key.host().Dir() + "/part.img";
        EXPECT_FALSE(sim::ExportKeyPart(key.host().Dir(), 'E', 0, true, out));
        EXPECT_EQ(Trennic_GetMemoryCapacity(key.h()), 0x40000u);
        ASSERT_EQ(Trennic_LoginPrivateArea(key.h(), ""), TN_OK);
        auto exported = sim::ExportKeyPart(key.host().Dir(), 'E', 0, true, out);
        ASSERT_TRUE(exported) << exported.error->Describe();
        std::ifstream in(out, std::ios::binary | std::ios::ate);
        EXPECT_EQ(static_cast<uint64_t>(in.tellg()), 10000u * 512);
        ASSERT_EQ(Trennic_LogoutPrivateArea(key.h()), TN_OK);
        EXPECT_FALSE(sim::ExportKeyPart(key.host().Dir(), 'E', 0, true, out));
    }
}

// Request and acknowledge of LUN 0, and the logout counter.
TEST(PrivateArea, RequestRegistersAndLogoutCounter) {
    KeyHost key(kChip2806);
    Lay(key);
    ASSERT_EQ(Trennic_LoginPrivateArea(key.h(), ""), TN_OK);
    key.host().ClearTrace();
    ASSERT_EQ(Trennic_LogoutPrivateArea(key.h()), TN_OK);
    std::vector<std::string> writes;
    for (const auto& line : key.host().TraceLines()) {
        if (line.find(" c1 ") != std::string::npos) writes.push_back(line.substr(3, 17));
    }
    // 32 key registers wiped, then the request, the acknowledge and the counter.
    ASSERT_EQ(writes.size(), 32u + 1 + 1 + 4);
    EXPECT_EQ(writes[0], "c1 00 80 10 ** 00");
    EXPECT_EQ(writes[31], "c1 00 80 2f ** 00");
    const auto registers = key.host().State("drive-E")->Registers();
    for (uint16_t a = 0x8010; a <= 0x802F; ++a) EXPECT_EQ(registers[a], 0) << a;
    EXPECT_EQ(writes[32], "c1 00 01 15 01 00");
    EXPECT_EQ(writes[33], "c1 00 01 11 00 00");
    EXPECT_EQ(writes[37], "c1 00 01 0d 01 00");

    // A pending request: neither request nor acknowledge is written.
    auto state = key.host().State("drive-E");
    state->Registers()[0x113] = 1;
    TempHost::SaveState(*state);
    key.host().ClearTrace();
    EXPECT_EQ(Trennic_LoginPrivateArea(key.h(), ""), TN_OK);
    bool remounted = false;
    for (const auto& line : key.host().TraceLines()) {
        EXPECT_EQ(line.find("c1 00 01 15 01"), std::string::npos) << line;
        EXPECT_EQ(line.find("c1 00 01 11 00"), std::string::npos) << line;
        remounted = remounted || line.find("d8 04") != std::string::npos;
    }
    EXPECT_TRUE(remounted);
}

TEST(PrivateArea, MarkerLayoutSwitchesWithFixedRegisters) {
    for (uint32_t chip : {kChip1109, kChip2806}) {
        SCOPED_TRACE(chip);
        KeyHost key(chip);
        Lay(key);
        key.EditSettings([](auto& s) {
            s[0x100] = 0x09;
            s[0x101] = 0x51;
        });
        key.host().ClearTrace();
        ASSERT_EQ(Trennic_LoginPrivateArea(key.h(), ""), TN_OK);
        const std::string in = chip == kChip1109 ? "c1 00 01 61 04" : "c1 00 01 11 04";
        bool seen = false;
        for (const auto& line : key.host().TraceLines())
            seen = seen || line.find(in) != std::string::npos;
        EXPECT_TRUE(seen);
        EXPECT_EQ(Trennic_LoginPrivateArea(key.h(), ""), TN_ERR_KEY_ALREADY_OPEN);
        EXPECT_EQ(Trennic_LogoutPrivateArea(key.h()), TN_OK);
        EXPECT_EQ(Trennic_LogoutPrivateArea(key.h()), TN_ERR_KEY_NOT_OPEN);
    }
}

// The encrypted scheme: data written into the private area through
// WritePrivateSectors reads back after logout and login, after a password
// change (the data key stays), and not with a wrong password.
TEST(PrivateArea, EncryptedSchemeKeepsTheDataKey) {
    KeyHost key(kChip2806Encrypted, 0x40000, {{"extendedSecurity", true}});
    Lay(key);
    ASSERT_EQ(Trennic_LoginPrivateArea(key.h(), ""), TN_OK);
    std::vector<uint8_t> data(16 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    {
        device::KitLock lock;
        ASSERT_TRUE(device::SelectOpenDevice(platform::FromApi(key.h()), nullptr));
        std::vector<uint8_t> sealed = data;
        ASSERT_TRUE(
            format::WritePrivateSectors(platform::FromApi(key.h()), sealed.data(), 32, 16, 0));
        EXPECT_NE(sealed, data);  // the caller's buffer holds what went to the drive
    }
    // Raw on the drive: encrypted.
    EXPECT_NE(key.Raw(20000 + 32, 16), data);
    const std::string out = key.host().Dir() + "/private.img";
    auto readBack = [&] {
        auto exported = sim::ExportKeyPart(key.host().Dir(), 'E', 0, true, out);
        if (!exported) return std::vector<uint8_t>{};
        std::ifstream in(out, std::ios::binary);
        in.seekg(32 * 512);
        std::vector<uint8_t> got(data.size());
        in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size()));
        return got;
    };
    EXPECT_EQ(readBack(), data);
    ASSERT_EQ(Trennic_LogoutPrivateArea(key.h()), TN_OK);
    EXPECT_TRUE(readBack().empty());
    ASSERT_EQ(Trennic_ChangePassword(key.h(), "", "k3y", "hint"), TN_OK);
    EXPECT_EQ(Trennic_IsPasswordRegistered(key.h()), TN_OK);
    const auto sector = key.host().State("drive-E")->ReservedSector(2);
    EXPECT_EQ(std::string(sector.begin() + 35, sector.begin() + 39), "hint");
    EXPECT_EQ(Trennic_LoginPrivateArea(key.h(), "k3x"), TN_ERR_KEY_WRONG_PASSWORD);
    EXPECT_TRUE(readBack().empty());
    EXPECT_EQ(Trennic_ChangePassword(key.h(), "wrong", "x", ""), TN_ERR_KEY_WRONG_PASSWORD);
    EXPECT_EQ(key.host().State("drive-E")->ReservedSector(2), sector);
    ASSERT_EQ(Trennic_LoginPrivateArea(key.h(), "k3y"), TN_OK);
    EXPECT_EQ(readBack(), data);
    // The password sector's registration mark is the device's own.
    auto state = key.host().State("drive-E");
    state->ReservedSector(2)[0] = 0;
    TempHost::SaveState(*state);
    EXPECT_EQ(Trennic_IsPasswordRegistered(key.h()), TN_ERR_KEY_NO_PASSWORD);
}

}  // namespace
}  // namespace trennic::testing
