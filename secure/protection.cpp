/*
 * Checks the access key and works out which sectors the hidden area and the data LUNs occupy. The
 * areas are computed from a settings sector the caller has already read, with the memory capacity
 * added for the hidden area of single-LUN chips. CheckAccessKey reads that sector itself and may
 * write it, so callers should read theirs afterwards.
 */
#include "secure/protection.h"

#include "channel/current_device.h"
#include "device/queries.h"
#include "platform/bytes.h"

namespace trennic::secure {

bool CheckAccessKey(Handle h, uint64_t key) {
    SettingsSector s{};
    if (!ReadSettings(h, s)) return false;
    const uint64_t stored = GetBe64(s.data() + settings::kAccessKey);
    // A stored zero means no key is set; even key 0 is refused, and nothing is counted.
    if (stored == 0) return false;
    uint8_t& count = s[settings::kWrongKeyCount];
    if (stored == key) {
        if (count == 0) return true;
        count = 0;
        // The right key is accepted only once the cleared count has been written.
        return WriteSettings(h, s);
    }
    // Once the count has reached kWrongKeysKept, the next wrong key erases the stored key.
    if (count >= kWrongKeysKept) {
        PutBe64(s.data() + settings::kAccessKey, 0);
        count = 0;
    } else {
        ++count;
    }
    WriteSettings(h, s);
    return false;
}

std::optional<Area> HiddenArea(Handle h, const SettingsSector& s) {
    const KeyFamily f = PositionFamilyOf(channel::Current().chipId);
    if (IsSingleLun(f)) {
        // The hidden area follows the data LUN up to the end of the memory.
        const uint64_t used = uint64_t{GetBe32(s.data() + settings::kPublicSize)} +
                              GetBe32(s.data() + settings::kPrivateSize);
        const uint64_t capacity = device::QueryMemoryCapacity(h);
        if (capacity < used) return Area{used, 0};
        return Area{used, capacity - used};
    }
    if (IsPerLun(f)) return Area{0, GetRecord(s, f, 0).start};
    return std::nullopt;
}

std::optional<Area> DataLunArea(const SettingsSector& s, KeyFamily f, size_t k) {
    if (IsSingleLun(f)) {
        if (k != 0) return std::nullopt;
        return Area{0, uint64_t{GetBe32(s.data() + settings::kPublicSize)} +
                           GetBe32(s.data() + settings::kPrivateSize)};
    }
    if (!IsPerLun(f) || k >= settings::kMaxRecords) return std::nullopt;
    const LunRecord r = GetRecord(s, f, k);
    return Area{r.start, uint64_t{r.publicSectors} + r.privateSectors};
}

uint32_t DataLunCount(Handle h, KeyFamily f) {
    if (IsSingleLun(f)) return 1;
    if (!IsPerLun(f)) return 0;
    SettingsSector s{};
    // A failed read counts as no LUNs, so an index test against the count refuses every index.
    if (!ReadSettings(h, s)) return 0;
    return s[settings::kLunCount];
}

}  // namespace trennic::secure
