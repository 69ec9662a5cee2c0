// The crypto helpers on the system's own CNG (bcrypt.dll).
#include "platform/crypto.h"
// After the kit's headers (see windows_host.cpp).
#include <windows.h>
// clang-format off
#include <bcrypt.h>
// clang-format on

#include <algorithm>

namespace trennic::platform {
namespace {

// NTSTATUS is signed and its error codes are negative, so a sign test also accepts informational
// success codes that a comparison with zero would refuse.
bool Ok(NTSTATUS s) {
    return s >= 0;
}

// One provider per algorithm for the process, opened on first use; null
// when the system has none.
BCRYPT_ALG_HANDLE Provider(const wchar_t* algorithm, bool ecb) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!Ok(::BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0))) return nullptr;
    if (ecb) {
        // ECB treats each 16-byte block on its own, without an IV, which is what the single-block
        // calls need. It has to be set here because CNG starts an AES provider in CBC. The size
        // passed counts the terminating wide null.
        auto* mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB);
        if (!Ok(::BCryptSetProperty(h, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                    sizeof(BCRYPT_CHAIN_MODE_ECB), 0))) {
            ::BCryptCloseAlgorithmProvider(h, 0);
            return nullptr;
        }
    }
    return h;
}

BCRYPT_ALG_HANDLE Md5Provider() {
    // The static is initialised once even when threads race for it. A failed open is kept too: the
    // null stays for the life of the process, and Md5 then returns false on each call.
    static const BCRYPT_ALG_HANDLE h = Provider(BCRYPT_MD5_ALGORITHM, false);
    return h;
}

BCRYPT_ALG_HANDLE AesProvider() {
    static const BCRYPT_ALG_HANDLE h = Provider(BCRYPT_AES_ALGORITHM, true);
    return h;
}

bool CngAesBlock(bool encrypt, const uint8_t* key, size_t keyBytes, const uint8_t in[16],
                 uint8_t out[16]) {
    if (key == nullptr || in == nullptr || out == nullptr) return false;
    // AES-128 and AES-256 keys pass; a 24-byte key is refused.
    if (keyBytes != 16 && keyBytes != 32) return false;
    const BCRYPT_ALG_HANDLE alg = AesProvider();
    if (alg == nullptr) return false;
    BCRYPT_KEY_HANDLE k = nullptr;
    // With a null key object CNG allocates the key's storage itself, and BCryptDestroyKey releases
    // it after either operation.
    if (!Ok(::BCryptGenerateSymmetricKey(alg, &k, nullptr, 0, const_cast<PUCHAR>(key),
                                         static_cast<ULONG>(keyBytes), 0))) {
        return false;
    }
    uint8_t input[16];
    std::copy(in, in + 16, input);  // in and out may be the same block
    ULONG done = 0;
    const NTSTATUS s = encrypt
                           ? ::BCryptEncrypt(k, input, 16, nullptr, nullptr, 0, out, 16, &done, 0)
                           : ::BCryptDecrypt(k, input, 16, nullptr, nullptr, 0, out, 16, &done, 0);
    ::BCryptDestroyKey(k);
    // No padding flag is passed, so a 16-byte block must come back as exactly 16 bytes.
    return Ok(s) && done == 16;
}

}  // namespace

bool Md5(const uint8_t* data, size_t size, Md5Digest& digest) {
    digest.fill(0);
    const BCRYPT_ALG_HANDLE alg = Md5Provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (alg == nullptr || !Ok(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
        return false;
    }
    bool ok = true;
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    while (ok && size > 0) {
        // Pieces are 1 GiB: 2.5 GiB is hashed as 1, 1 and 0.5 GiB. Empty input skips the loop and
        // gives the MD5 of no data.
        const ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        ok = Ok(::BCryptHashData(hash, const_cast<PUCHAR>(data), n, 0));
        data += n;
        size -= n;
    }
    ok = ok && Ok(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    ::BCryptDestroyHash(hash);
    return ok;
}

bool AesEncryptBlock(const uint8_t* key, size_t keyBytes, const uint8_t* in, uint8_t* out) {
    return CngAesBlock(true, key, keyBytes, in, out);
}

bool AesDecryptBlock(const uint8_t* key, size_t keyBytes, const uint8_t* in, uint8_t* out) {
    return CngAesBlock(false, key, keyBytes, in, out);
}

void WipeSecret(void* data, size_t length) {
    ::SecureZeroMemory(data, length);
}

}  // namespace trennic::platform
