#include "secure/key_family.h"

#include "channel/chip.h"
#include "channel/current_device.h"
#include "channel/reserved_sector.h"
#include "platform/bytes.h"

namespace trennic::secure {

KeyFamily KeyFamilyOf(uint32_t chipId) {
    if (channel::IsVariant0801(chipId)) return KeyFamily::V0801;
    if (channel::IsVariant1109(chipId)) return KeyFamily::V1109;
    if (channel::IsFamily2806(chipId)) return KeyFamily::F2806;
    if (channel::IsFamily0201(chipId)) return KeyFamily::F0201;
    return KeyFamily::None;
}

KeyFamily PositionFamilyOf(uint32_t chipId) {
    if (channel::FamilyOf(chipId) == channel::kFamily1603 && !channel::IsVariant1109(chipId)) {
        return KeyFamily::V0801;
    }
    return KeyFamilyOf(chipId);
}

KeyFamily CurrentKeyFamily() {
    return KeyFamilyOf(channel::Current().chipId);
}

// Neither argument is checked: a family other than V1109 gets the 0x3C base. Record 2 of V1109
// lies at 0x40 + 26 = 0x5A.
size_t RecordOffset(KeyFamily f, size_t k) {
    const size_t base = f == KeyFamily::V1109 ? settings::kRecords1109 : settings::kRecords2806;
    return base + settings::kRecordSize * k;
}

LunRecord GetRecord(const SettingsSector& s, KeyFamily f, size_t k) {
    const uint8_t* p = s.data() + RecordOffset(f, k);
    return {p[0], GetBe32(p + 1), GetBe32(p + 5), GetBe32(p + 9)};
}

void PutRecord(SettingsSector& s, KeyFamily f, size_t k, const LunRecord& r) {
    uint8_t* p = s.data() + RecordOffset(f, k);
    p[0] = r.attribute;
    PutBe32(p + 1, r.start);
    PutBe32(p + 5, r.publicSectors);
    PutBe32(p + 9, r.privateSectors);
}

uint64_t GetBe64(const uint8_t* p) {
    return (uint64_t{GetBe32(p)} << 32) | GetBe32(p + 4);
}

void PutBe64(uint8_t* p, uint64_t v) {
    PutBe32(p, static_cast<uint32_t>(v >> 32));
    PutBe32(p + 4, static_cast<uint32_t>(v));
}

bool ReadSettings(Handle h, SettingsSector& out) {
    return channel::ReadReservedSector(h, out.data(), 0);
}

bool WriteSettings(Handle h, const SettingsSector& in) {
    return channel::WriteReservedSector(h, in.data(), 0);
}

bool ReadKeySector(Handle h, SettingsSector& out, uint8_t index) {
    return channel::ReadReservedSector(h, out.data(), index);
}

bool WriteKeySector(Handle h, const SettingsSector& in, uint8_t index) {
    return channel::WriteReservedSector(h, in.data(), index);
}

size_t SerialLength(const SettingsSector& s) {
    size_t n = 0;
    while (n < settings::kSerialLength && s[settings::kSerial + n] != 0) ++n;
    return n;
}

}  // namespace trennic::secure
