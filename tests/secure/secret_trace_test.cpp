// The trace of the secure features on the encrypted scheme holds none of the
// secrets: neither the data key loaded by a login or a format, nor the
// passwords, nor the access keys, in any order an onlooker could put its
// bytes back together.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tests/secure/key_fixture.h"

namespace trennic::testing {
namespace {

using Bytes = std::vector<uint8_t>;

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Be64(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return b;
}

// Every byte of the key registers as the drive holds them after a login.
Bytes DataKey(KeyHost& key) {
    const auto r = key.host().State("drive-E")->Registers();
    return Bytes(r.begin() + 0x8010, r.begin() + 0x8030);
}

TEST(SecretTrace, LoginFormatAndChangesLeaveNoSecretInTheTrace) {
    for (const uint32_t chip : {0x28060200u, 0x28060300u}) {
        SCOPED_TRACE(chip);
        KeyHost key(chip, 0x80000, {{"extendedSecurity", true}});
        const std::string password = "Tr4ce-Pw", fresh = "N3w-Secret";
        const uint64_t accessKey = 0x1122334455667788ull, newAccessKey = 0x0A0B0C0D0E0F1011ull;
        const std::vector<usb_key_partition_info_t> layout = {Entry(1, 2048, 0, accessKey),
                                                              Entry(3, 40000, 36000)};

        ASSERT_EQ(Trennic_FormatKey(key.h(), layout.data(), 2), TN_OK);
        ASSERT_EQ(Trennic_ChangePassword(key.h(), "", password.c_str(), "hint"), TN_OK);
        ASSERT_EQ(Trennic_LoginPrivateArea(key.h(), password.c_str()), TN_OK);
        const Bytes dataKey = DataKey(key);
        ASSERT_TRUE(std::any_of(dataKey.begin(), dataKey.end(), [](uint8_t b) { return b; }));
        ASSERT_EQ(Trennic_FormatKey(key.h(), layout.data(), 2), TN_OK);
        ASSERT_EQ(Trennic_ChangePassword(key.h(), password.c_str(), fresh.c_str(), ""), TN_OK);
        ASSERT_EQ(Trennic_ModifyAccessKey(key.h(), accessKey, newAccessKey), TN_OK);
        std::vector<uint8_t> hidden(512);
        ASSERT_EQ(Trennic_ReadMemory(key.h(), 0, 0, hidden.data(), 1, newAccessKey), TN_OK);
        ASSERT_EQ(Trennic_LogoutPrivateArea(key.h()), TN_OK);
        ASSERT_EQ(Trennic_LoginPrivateArea(key.h(), fresh.c_str()), TN_OK);
        EXPECT_EQ(DataKey(key), dataKey);  // the same key, loaded again

        const auto text = key.host().TraceLines();
        const auto lines = ParseTrace(text);
        ASSERT_EQ(lines.size(), text.size()) << "every line of the trace reads";
        // What an onlooker has: every shown command byte in order, and the
        // value bytes of the register writes in order.
        Bytes stream, values;
        size_t keyWrites = 0;
        for (const auto& line : lines) {
            for (size_t i = 0; i < line.cdb.size(); ++i) {
                if (!(line.masked & 1u << i)) stream.push_back(line.cdb[i]);
            }
            if (line.opcode() != 0xC1) continue;
            const auto address = static_cast<uint16_t>(line.cdb[2] << 8 | line.cdb[3]);
            const bool keyRegister = (address >= 0x8010 && address <= 0x802F) || address == 0x1DB;
            if (keyRegister) {
                ++keyWrites;
                EXPECT_TRUE(line.masked & 1u << 4) << CdbText(line);
            }
            if (!(line.masked & 1u << 4)) values.push_back(line.cdb[4]);
        }
        // Two logins and the check of each password change load the key.
        EXPECT_GE(keyWrites, 4u * 33);
        Bytes reversed(dataKey.rbegin(), dataKey.rend());
        const Bytes halfA(dataKey.begin(), dataKey.begin() + 16);
        const Bytes halfB(dataKey.begin() + 16, dataKey.end());
        Bytes fourBytes(dataKey.begin(), dataKey.begin() + 4);
        for (const Bytes& secret : {dataKey, reversed, halfA, halfB, fourBytes, Text(password),
                                    Text(fresh), Be64(accessKey), Be64(newAccessKey)}) {
            EXPECT_FALSE(Contains(stream, secret));
            EXPECT_FALSE(Contains(values, secret));
        }
        for (const auto& line : text) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
            EXPECT_EQ(line.find(fresh), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace trennic::testing
