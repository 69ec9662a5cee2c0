// The chip families of the partitioned-key features and the settings-sector
// fields they share: layout, password records, access key, markers.
#pragma once

#include <array>
#include <cstdint>

#include "platform/host.h"

namespace trennic::secure {

using platform::Handle;
using SettingsSector = std::array<uint8_t, 512>;

// First match wins: variant 0x0801, variant 0x1109, family 0x2806, family
// 0x0201 or 0x0502.
enum class KeyFamily : uint8_t { None, V0801, V1109, F2806, F0201 };
KeyFamily KeyFamilyOf(uint32_t chipId);
// Reads by position treat every 0x1603 chip but 0x1109 like 0x0801.
KeyFamily PositionFamilyOf(uint32_t chipId);
// The family of the kit's current device.
KeyFamily CurrentKeyFamily();
inline bool IsSingleLun(KeyFamily f) {
    return f == KeyFamily::V0801 || f == KeyFamily::F0201;
}
inline bool IsPerLun(KeyFamily f) {
    return f == KeyFamily::V1109 || f == KeyFamily::F2806;
}

// Settings-sector offsets.
namespace settings {
inline constexpr size_t kSerial = 18;  // 25 bytes, up to the first zero
inline constexpr size_t kSerialLength = 25;
inline constexpr size_t kPassword = 0x2B;  // single-LUN: 8 password + 8 hint
inline constexpr size_t kHint = 0x33;
inline constexpr size_t kShortField = 8;
inline constexpr size_t kAttribute = 0x3B;  // single-LUN attribute; per-LUN: LUN count
inline constexpr size_t kLunCount = 0x3B;
inline constexpr size_t kPublicSize = 0x3C;
inline constexpr size_t kPrivateStart = 0x45;
inline constexpr size_t kPrivateSize = 0x49;
inline constexpr size_t kRecords1109 = 0x40;
inline constexpr size_t kRecords2806 = 0x3C;
inline constexpr size_t kRecordSize = 13;
inline constexpr size_t kMaxRecords = 3;
inline constexpr size_t kImageMarkA = 0x67;
inline constexpr size_t kImageMarkB = 0x68;
inline constexpr size_t kLayoutMark = 0x78;  // 11 once a key layout is written
inline constexpr uint8_t kLayoutMarkValue = 11;
inline constexpr size_t kWritableFlag0201 = 0x79;
inline constexpr size_t kLunPasswords = 0x81;  // per LUN n: 16 password + 32 hint at 0x81 + 48n
inline constexpr size_t kLunPasswordStride = 48;
inline constexpr size_t kLongField = 16;
inline constexpr size_t kHintField = 32;
inline constexpr size_t kAccessKey = 0xE1;  // 8 bytes, most significant first
inline constexpr size_t kWrongKeyCount = 0xE9;
inline constexpr size_t kMarker = 0x100;  // 0x09 0x51: the marker layout
}  // namespace settings

// LUN record of the per-LUN families.
struct LunRecord {
    uint8_t attribute = 0;  // 0x80 write-protected, 0 writable, 5 image LUN
    uint32_t start = 0;
    uint32_t publicSectors = 0;
    uint32_t privateSectors = 0;
};
inline constexpr uint8_t kAttrProtected = 0x80;
inline constexpr uint8_t kAttrImage = 5;

size_t RecordOffset(KeyFamily f, size_t k);  // per-LUN families only
LunRecord GetRecord(const SettingsSector& s, KeyFamily f, size_t k);
void PutRecord(SettingsSector& s, KeyFamily f, size_t k, const LunRecord& r);

uint64_t GetBe64(const uint8_t* p);
void PutBe64(uint8_t* p, uint64_t v);

bool ReadSettings(Handle h, SettingsSector& out);
bool WriteSettings(Handle h, const SettingsSector& in);
// Another reserved sector by its index (the password sector is 2).
bool ReadKeySector(Handle h, SettingsSector& out, uint8_t index);
bool WriteKeySector(Handle h, const SettingsSector& in, uint8_t index);

// The serial text of the settings sector, up to the first zero byte.
size_t SerialLength(const SettingsSector& s);

}  // namespace trennic::secure
