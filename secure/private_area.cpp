#include "secure/private_area.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "channel/commands.h"
#include "device/queries.h"
#include "platform/bytes.h"
#include "platform/crypto.h"
#include "secure/key_family.h"

namespace trennic::secure {
namespace {

using channel::CmdReadRegisters;
using channel::CmdWriteRegister;
using Block = std::array<uint8_t, 512>;

// Wipes a secret's copy when it goes out of scope, on every path.
template <size_t N>
struct SecretBytes {
    std::array<uint8_t, N> bytes{};
    ~SecretBytes() { platform::WipeSecret(bytes.data(), N); }
    uint8_t* data() { return bytes.data(); }
};

// The AES-128 key of a password: its bytes, at most 16, zero-padded.
void PasswordKey(const char* password, uint8_t* key16) {
    std::memset(key16, 0, 16);
    if (password != nullptr) std::copy_n(password, std::min<size_t>(strlen(password), 16), key16);
}

size_t Length(const char* text) {
    return text == nullptr ? 0 : std::strlen(text);
}

// Compares a zero-padded field with a candidate of at most its length.
bool FieldEquals(const uint8_t* field, size_t width, const char* candidate) {
    // The stored length ends at the first zero or at the full width, so a password that fills its
    // field without a terminator still matches. Comparing lengths first keeps "abc" from matching
    // a stored "abcd".
    const size_t n = Length(candidate);
    if (n > width) return false;
    size_t stored = 0;
    while (stored < width && field[stored] != 0) ++stored;
    return stored == n && std::memcmp(field, candidate, n) == 0;
}

void PutField(uint8_t* field, size_t width, const char* text) {
    std::memset(field, 0, width);
    // A text that fills the field gets no terminator and a longer one is cut. StorePassword rules
    // out the cut for passwords beforehand, but hints rely on it.
    if (text != nullptr) std::memcpy(field, text, std::min(Length(text), width));
}

size_t LunPasswordOffset(uint8_t lun) {
    return settings::kLunPasswords + settings::kLunPasswordStride * lun;
}

bool ReadPasswordSector(Handle h, Block& out) {
    return ReadKeySector(h, out, kPasswordSectorIndex);
}

bool SerialDigest(const SettingsSector& s, platform::Md5Digest& digest) {
    return platform::Md5(s.data() + settings::kSerial, SerialLength(s), digest);
}

// Decrypts the verifier of `lun` with the password's key and compares it
// with the serial's digest.
bool VerifierMatches(const Block& pw, uint8_t lun, const uint8_t* key16,
                     const platform::Md5Digest& digest) {
    SecretBytes<16> plain;
    const uint8_t* verifier = pw.data() + pwsector::kRecordStride * lun + pwsector::kVerifier;
    // Decryption with a wrong key raises no error, it only yields other bytes; the comparison with
    // the digest is what tells a wrong password.
    if (!platform::AesDecryptBlock(key16, 16, verifier, plain.data())) return false;
    return std::memcmp(plain.data(), digest.data(), 16) == 0;
}

bool CheckEncrypted(Handle h, uint8_t lun, const char* password, const SettingsSector& s) {
    // PasswordKey uses only the first 16 bytes, so without this limit a longer text that begins
    // with the right 16 would be accepted.
    if (Length(password) > settings::kLongField) return false;
    platform::Md5Digest digest{};
    if (!SerialDigest(s, digest)) return false;
    Block pw{};
    if (!ReadPasswordSector(h, pw)) return false;
    SecretBytes<16> key;
    PasswordKey(password, key.data());
    if (!VerifierMatches(pw, lun, key.data(), digest)) return false;
    SecretBytes<32> dataKey;
    const uint8_t* record = pw.data() + pwsector::kRecordStride * lun;
    // Both halves are decrypted before the first register write, so a failure up to here leaves
    // the data-key registers untouched.
    if (!platform::AesDecryptBlock(key.data(), 16, record + pwsector::kKeyHalfA, dataKey.data()) ||
        !platform::AesDecryptBlock(key.data(), 16, record + pwsector::kKeyHalfB,
                                   dataKey.data() + 16)) {
        return false;
    }
    // The controller takes the key in reverse order, each half on its own.
    for (uint16_t i = 0; i < 16; ++i) {
        // Byte 0 goes to 0x802F and byte 15 to 0x8020; in the second loop byte 16 goes to 0x801F
        // and byte 31 to 0x8010.
        CmdWriteRegister(h, static_cast<uint16_t>(kDataKeyLast - i), dataKey.bytes[i]);
    }
    for (uint16_t i = 0; i < 16; ++i) {
        CmdWriteRegister(h, static_cast<uint16_t>(kDataKeyLast - 16 - i), dataKey.bytes[16 + i]);
    }
    // Comes last, once all 32 key bytes have been sent to their registers.
    CmdWriteRegister(h, kDataKeyLoad, kDataKeyLoadValue);
    pw.fill(0);
    return true;
}

// Register places of the switch for LUN n.
struct SwitchPlaces {
    uint16_t testBlock = 0;
    uint16_t requestFirst = 0;  // four request bytes, the last is the request register
    uint16_t ack = 0;           // 0: none
    uint16_t lunState = 0;      // 0: none
    uint16_t counter = 0;       // 0: none
    uint16_t markerIn = 0;      // marker layout: four registers for "in"
    uint16_t markerOut = 0;     // and for "out"
};

SwitchPlaces PlacesFor(KeyFamily f, uint8_t n) {
    // The registers of neighbouring LUNs lie 14 apart: on V1109 the request bytes of LUN 1 start
    // at 0x162 + 14 = 0x170. The marker registers take no step and are shared by the LUNs.
    const auto step = static_cast<uint16_t>(14 * n);
    switch (f) {
        case KeyFamily::V1109:
            return {0x0150,
                    static_cast<uint16_t>(0x162 + step),
                    static_cast<uint16_t>(0x161 + step),
                    static_cast<uint16_t>(0x158 + step),
                    static_cast<uint16_t>(0x15A + step),
                    0x15E,
                    0x162};
        case KeyFamily::F2806:
            return {0x0100,
                    static_cast<uint16_t>(0x112 + step),
                    static_cast<uint16_t>(0x111 + step),
                    static_cast<uint16_t>(0x108 + step),
                    static_cast<uint16_t>(0x10A + step),
                    0x10E,
                    0x112};
        case KeyFamily::V0801:
            return {0x0180, 0x191, 0x162, 0, 0, 0, 0};
        case KeyFamily::F0201:
            return {0x0050, 0x05F, 0, 0, 0, 0, 0};
        case KeyFamily::None:
            break;
    }
    return {};
}

void WriteFour(Handle h, uint16_t first, const std::array<uint8_t, 4>& values) {
    for (uint16_t i = 0; i < 4; ++i) {
        CmdWriteRegister(h, static_cast<uint16_t>(first + i), values[i]);
    }
}

bool HasMarkerLayout(Handle h, KeyFamily f) {
    if (!IsPerLun(f)) return false;
    SettingsSector s{};
    // A failed read counts as no marker, which sends the switch down the request-register path.
    if (!ReadSettings(h, s)) return false;
    return s[settings::kMarker] == 0x09 && s[settings::kMarker + 1] == 0x51;
}

}  // namespace

bool UsesEncryptedScheme(Handle h) {
    return CurrentKeyFamily() == KeyFamily::F2806 && device::QueryExtendedSecurity(h);
}

bool IsPasswordRegistered(Handle h, uint8_t lun) {
    SettingsSector s{};
    if (!ReadSettings(h, s)) return false;
    const KeyFamily f = CurrentKeyFamily();
    if (UsesEncryptedScheme(h)) {
        Block pw{};
        return ReadPasswordSector(h, pw) && pw[0] == pwsector::kRegisteredA &&
               pw[1] == pwsector::kRegisteredB;
    }
    if (IsSingleLun(f)) return s[settings::kPassword] != 0;
    if (IsPerLun(f) && lun < settings::kMaxRecords) return s[LunPasswordOffset(lun)] != 0;
    return false;
}

bool CheckPassword(Handle h, uint8_t lun, const char* password) {
    const KeyFamily f = CurrentKeyFamily();
    if (f == KeyFamily::None) return false;
    SettingsSector s{};
    if (!ReadSettings(h, s)) return false;
    if (IsSingleLun(f)) {
        return FieldEquals(s.data() + settings::kPassword, settings::kShortField, password);
    }
    if (lun >= settings::kMaxRecords) return false;
    if (UsesEncryptedScheme(h)) return CheckEncrypted(h, lun, password, s);
    return FieldEquals(s.data() + LunPasswordOffset(lun), settings::kLongField, password);
}

bool IsPrivateAreaOpen(Handle h) {
    Block b{};
    switch (CurrentKeyFamily()) {
        case KeyFamily::V0801: {
            SettingsSector s{};
            if (!ReadSettings(h, s)) return false;
            return channel::CmdReadCapacity(h) != GetBe32(s.data() + settings::kPublicSize);
        }
        case KeyFamily::V1109:
        case KeyFamily::F2806:
            return channel::CmdReadStatusPage(h, b.data()) && (b[2] & 0x10) != 0;
        case KeyFamily::F0201:
            return CmdReadRegisters(h, 0x0040, b.data()) && b[13] != 0;
        case KeyFamily::None:
            break;
    }
    return false;
}

void PollCapacityAfterSwitch(Handle h) {
    platform::ActiveHost().Sleep(kSwitchPauseMs);
    // Stops at the first nonzero capacity. After ten zeros it returns all the same, so a return
    // does not prove that the medium is back.
    for (int i = 0; i < kCapacityPolls; ++i) {
        if (channel::CmdReadCapacity(h) != 0) break;
    }
}

void SwitchPrivateArea(Handle h, uint8_t n, bool in) {
    const KeyFamily f = CurrentKeyFamily();
    const SwitchPlaces p = PlacesFor(f, n);
    const bool marker = HasMarkerLayout(h, f);
    bool requested = false;
    if (marker) {
        WriteFour(h, in ? p.markerIn : p.markerOut, {0, 0, 0, 4});
    } else if (f != KeyFamily::None) {
        Block b{};
        if (in && IsPerLun(f) && channel::CmdReadStatusPage(h, b.data()) && (b[2] & 0x40) != 0) {
            CmdWriteRegister(h, p.lunState, static_cast<uint8_t>(b[2] & ~0x40));
        }
        if (!in && f == KeyFamily::F2806) {
            for (uint32_t a = kDataKeyFirst; a <= kDataKeyLast; ++a) {
                CmdWriteRegister(h, static_cast<uint16_t>(a), 0);
            }
        }
        const size_t at = p.requestFirst - p.testBlock;
        if (CmdReadRegisters(h, p.testBlock, b.data()) && b[at] == 0 && b[at + 1] == 0 &&
            b[at + 2] == 0 && b[at + 3] == 0) {
            requested = CmdWriteRegister(h, static_cast<uint16_t>(p.requestFirst + 3), 1);
        }
    }
    channel::CmdRemountMedia(h);
    PollCapacityAfterSwitch(h);
    if (marker) {
        WriteFour(h, in ? p.markerOut : p.markerIn, {0, 0, 0, 0});
        return;
    }
    if (!requested) return;
    if (p.ack != 0) CmdWriteRegister(h, p.ack, 0);
    if (!in && p.counter != 0) {
        Block b{};
        if (!CmdReadRegisters(h, p.testBlock, b.data())) return;
        const size_t at = p.counter - p.testBlock;
        const uint32_t count = GetBe32(b.data() + at) + 1;
        for (uint16_t i = 0; i < 4; ++i) {
            CmdWriteRegister(h, static_cast<uint16_t>(p.counter + i),
                             static_cast<uint8_t>(count >> (24 - 8 * i)));
        }
    }
}

size_t PasswordFieldLength(Handle h) {
    const KeyFamily f = CurrentKeyFamily();
    if (IsSingleLun(f)) return settings::kShortField;
    if (IsPerLun(f)) return settings::kLongField;
    (void)h;
    return 0;
}

StoreResult StorePassword(Handle h, uint8_t lun, const char* oldPassword, const char* newPassword,
                          const char* hint) {
    const KeyFamily f = CurrentKeyFamily();
    if (Length(oldPassword) == 0 && IsPasswordRegistered(h, lun)) return StoreResult::WrongOld;
    if (!CheckPassword(h, lun, oldPassword)) return StoreResult::WrongOld;
    // A password cut to its field would no longer be the one the user chose.
    if (Length(newPassword) > PasswordFieldLength(h)) return StoreResult::TooLong;
    SettingsSector s{};
    if (!ReadSettings(h, s)) return StoreResult::Failed;
    if (IsSingleLun(f)) {
        PutField(s.data() + settings::kPassword, settings::kShortField, newPassword);
        PutField(s.data() + settings::kHint, settings::kShortField, hint);
        return WriteSettings(h, s) ? StoreResult::Stored : StoreResult::Failed;
    }
    if (!IsPerLun(f) || lun >= settings::kMaxRecords) return StoreResult::Failed;
    if (!UsesEncryptedScheme(h)) {
        uint8_t* record = s.data() + LunPasswordOffset(lun);
        PutField(record, settings::kLongField, newPassword);
        PutField(record + settings::kLongField, settings::kHintField, hint);
        return WriteSettings(h, s) ? StoreResult::Stored : StoreResult::Failed;
    }
    platform::Md5Digest digest{};
    Block pw{};
    if (!SerialDigest(s, digest) || !ReadPasswordSector(h, pw)) return StoreResult::Failed;
    SecretBytes<16> oldKey, newKey;
    PasswordKey(oldPassword, oldKey.data());
    PasswordKey(newPassword, newKey.data());
    if (!VerifierMatches(pw, lun, oldKey.data(), digest)) return StoreResult::Failed;
    uint8_t* record = pw.data() + pwsector::kRecordStride * lun;
    SecretBytes<16> half;
    for (size_t at : {pwsector::kKeyHalfA, pwsector::kKeyHalfB}) {
        if (!platform::AesDecryptBlock(oldKey.data(), 16, record + at, half.data()) ||
            !platform::AesEncryptBlock(newKey.data(), 16, half.data(), record + at)) {
            return StoreResult::Failed;
        }
    }
    if (!platform::AesEncryptBlock(newKey.data(), 16, digest.data(),
                                   record + pwsector::kVerifier)) {
        return StoreResult::Failed;
    }
    PutField(record + pwsector::kHint, settings::kHintField, hint);
    const bool written = WriteKeySector(h, pw, kPasswordSectorIndex);
    pw.fill(0);
    return written ? StoreResult::Stored : StoreResult::Failed;
}

}  // namespace trennic::secure
