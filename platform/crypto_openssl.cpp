/*
 * Runs single AES blocks and MD5 digests through OpenSSL's EVP interface. Both AES directions
 * share one helper and differ only in its encrypt flag. Smart pointers own the contexts, so every
 * early return frees them, and a failed OpenSSL step comes back as false.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/crypto.h"

namespace trennic::platform {
namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool AesBlock1(const uint8_t* key, size_t keyBytes, const uint8_t* in, uint8_t* out, bool encrypt) {
    // The key length picks the cipher: 16 bytes give AES-128, 32 give AES-256, and any other
    // length, 24 included, leaves null and is refused below.
    const EVP_CIPHER* cipher = keyBytes == 16   ? EVP_aes_128_ecb()
                               : keyBytes == 32 ? EVP_aes_256_ecb()
                                                : nullptr;
    if (cipher == nullptr || key == nullptr || in == nullptr || out == nullptr) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) {
        return false;
    }
    // One block, no padding: the output is exactly as long as the input.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // The block is gathered here and copied out only after the final call succeeds, so a failure
    // leaves the caller's output untouched.
    AesBlock result{};
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), result.data(), &written, in, static_cast<int>(kAesBlock)) !=
            1 ||
        written != static_cast<int>(kAesBlock)) {
        return false;
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), result.data() + written, &tail) != 1 || tail != 0) {
        return false;
    }
    for (size_t i = 0; i < kAesBlock; ++i) out[i] = result[i];
    return true;
}

}  // namespace

bool AesEncryptBlock(const uint8_t* key, size_t keyBytes, const uint8_t* in, uint8_t* out) {
    return AesBlock1(key, keyBytes, in, out, true);
}

bool AesDecryptBlock(const uint8_t* key, size_t keyBytes, const uint8_t* in, uint8_t* out) {
    return AesBlock1(key, keyBytes, in, out, false);
}

bool Md5(const uint8_t* data, size_t length, Md5Digest& out) {
    struct MdFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
    // Empty input skips the update, so data may be null when length is 0; the digest is then that
    // of no bytes.
    if (length > 0 && EVP_DigestUpdate(ctx.get(), data, length) != 1) return false;
    unsigned int size = 0;
    return EVP_DigestFinal_ex(ctx.get(), out.data(), &size) == 1 && size == out.size();
}

void WipeSecret(void* data, size_t length) {
    if (data != nullptr && length > 0) OPENSSL_cleanse(data, length);
}

}  // namespace trennic::platform
