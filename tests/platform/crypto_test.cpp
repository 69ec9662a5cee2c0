// AES single blocks and MD5 against the published vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"

namespace trennic::platform {
namespace {

// Turns two digits at a time into one byte, so "69c4" gives 0x69, 0xc4. The i + 1 bound drops an
// odd last digit and gives an empty result for empty text.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// FIPS-197 appendix C: the example vectors of AES-128 and AES-256.
TEST(Crypto, AesBlocksMatchFips197) {
    struct Vector {
        const char* key;
        const char* cipher;
    };
    // The key length selects the variant: 32 digits make 16 bytes for AES-128, 64 digits make 32
    // bytes for AES-256. Both vectors share one plain block.
    const Vector vectors[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const auto plain = Hex("00112233445566778899aabbccddeeff");
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.key);
        const auto key = Hex(v.key);
        AesBlock out{};
        ASSERT_TRUE(AesEncryptBlock(key.data(), key.size(), plain.data(), out.data()));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), Hex(v.cipher));
        // In place, back to the plain text.
        ASSERT_TRUE(AesDecryptBlock(key.data(), key.size(), out.data(), out.data()));
        // The same buffer served as input and output, so this also proves that decryption
        // tolerates overlap.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), plain);
    }
}

TEST(Crypto, AesRefusesOtherKeySizes) {
    // 24 bytes is the AES-192 key size, which the standard allows but these functions refuse. The
    // second call passes a valid pointer with length 0, so the length alone has to cause the
    // refusal.
    const uint8_t key[24] = {};
    uint8_t block[16] = {};
    EXPECT_FALSE(AesEncryptBlock(key, sizeof key, block, block));
    EXPECT_FALSE(AesDecryptBlock(key, 0, block, block));
}

// RFC 1321 appendix A.5.
TEST(Crypto, Md5MatchesRfc1321) {
    // The empty text hashes padding alone, while the 80-digit text is longer than MD5's 64-byte
    // block and so carries state from one block to the next.
    const std::pair<std::string, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : vectors) {
        SCOPED_TRACE(text);
        Md5Digest out{};
        ASSERT_TRUE(Md5(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), Hex(digest));
    }
}

}  // namespace
}  // namespace trennic::platform
