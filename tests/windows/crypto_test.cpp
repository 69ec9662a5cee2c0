// The crypto helpers against the published vectors (FIPS-197 appendix C,
// RFC 1321 appendix A.5).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/crypto.h"

namespace trennic::platform::crypto {
namespace {

// Two lowercase digits per byte, high half first, so 0xd4 gives "d4" and the result compares
// directly with the tables below.
std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// The inputs also cover the padding. MD5 adds at least 9 bytes and works in 64-byte blocks: 26
// letters fit in one block, the 62-character text needs 62 + 9 = 71 bytes and spills into a
// second, and the 80 digits exceed one block by themselves.
TEST(Md5, Rfc1321Vectors) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // strlen leaves the terminating zero out of the hash; for the first case the length is 0.
        const auto d = Md5(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text));
        EXPECT_EQ(Hex(d.data(), d.size()), c.digest) << '"' << c.text << '"';
    }
}

TEST(Aes, Fips197VectorsBothWays) {
    uint8_t key[32];
    // Key bytes 00 to 1f. The 16-byte case uses just the first half, so one array serves both
    // sizes.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const struct {
        size_t keyBytes;
        const char* cipher;
    } cases[] = {
        {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {32, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyBytes);
        uint8_t out[16]{};
        ASSERT_TRUE(AesEncryptBlock(key, c.keyBytes, plain, out));
        EXPECT_EQ(Hex(out, 16), c.cipher);
        uint8_t back[16]{};
        // Decrypts into a separate buffer first, since out must still hold the ciphertext for the
        // in-place call that follows.
        ASSERT_TRUE(AesDecryptBlock(key, c.keyBytes, out, back));
        EXPECT_EQ(0, std::memcmp(back, plain, 16));
        // In place: the output may be the input block.
        ASSERT_TRUE(AesDecryptBlock(key, c.keyBytes, out, out));
        EXPECT_EQ(0, std::memcmp(out, plain, 16));
    }
}

// Sizes around the two accepted ones, 16 and 32. 24 is a regular AES key size, yet these helpers
// refuse it. For 33 the refusal has to come before the key is read, as the array holds only 32
// bytes.
TEST(Aes, OtherKeySizesAreRefused) {
    uint8_t key[32]{};
    uint8_t block[16]{};
    uint8_t out[16];
    // A recognisable fill, so that a refused call writing to the start of the output shows up in
    // the last check.
    std::memset(out, 0x5a, sizeof out);
    for (size_t bytes : {0u, 8u, 15u, 24u, 33u}) {
        EXPECT_FALSE(AesEncryptBlock(key, bytes, block, out)) << bytes;
        EXPECT_FALSE(AesDecryptBlock(key, bytes, block, out)) << bytes;
    }
    EXPECT_EQ(out[0], 0x5a);
}

}  // namespace
}  // namespace trennic::platform::crypto
