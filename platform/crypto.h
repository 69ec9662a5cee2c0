// Small cryptographic helpers of the host layer: single AES blocks and MD5.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace trennic::platform::crypto {
std::array<uint8_t, 16> Md5(const uint8_t* data, size_t size);
bool AesEncryptBlock(const uint8_t* key, size_t keyBytes, const uint8_t in[16], uint8_t out[16]);
bool AesDecryptBlock(const uint8_t* key, size_t keyBytes, const uint8_t in[16], uint8_t out[16]);
}  // namespace trennic::platform::crypto
