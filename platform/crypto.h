// The block cipher and digest the secure features need: single 16-byte
// AES blocks with no chaining (128- or 256-bit keys) and MD5. Each host
// backend provides them from the system's own cryptographic library.
//
// Every function returns false when the library refuses the operation; the
// output is then unspecified and must not be used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace trennic::platform {

inline constexpr size_t kAesBlock = 16;
using AesBlock = std::array<uint8_t, kAesBlock>;
using Md5Digest = std::array<uint8_t, 16>;

// keyBytes is 16 (AES-128) or 32 (AES-256); `in` and `out` may be the same.
bool AesEncryptBlock(const uint8_t* key, size_t keyBytes, const uint8_t* in, uint8_t* out);
bool AesDecryptBlock(const uint8_t* key, size_t keyBytes, const uint8_t* in, uint8_t* out);

bool Md5(const uint8_t* data, size_t length, Md5Digest& out);

// Clears memory that held a secret in a way the compiler keeps.
void WipeSecret(void* data, size_t length);

}  // namespace trennic::platform
