// Protection settings of a partitioned key: the access key of the hidden
// area and its wrong-key count, the key's areas as sector ranges, and the
// LUN report. Callers hold the kit lock and have selected the device.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host.h"
#include "secure/key_family.h"

namespace trennic::secure {

inline constexpr uint8_t kWrongKeysKept = 5;  // the sixth wrong key in a row erases the key

// Passes for the stored key only; a wrong key counts, and erases the key
// after five wrong ones in a row. A device without a key refuses every key.
bool CheckAccessKey(Handle h, uint64_t key);

// A run of device sectors.
struct Area {
    uint64_t first = 0;
    uint64_t sectors = 0;
};
// The hidden area, from the settings sector and the device capacity.
std::optional<Area> HiddenArea(Handle h, const SettingsSector& s);
// Data LUN k, public and private part together; nullopt when there is none.
std::optional<Area> DataLunArea(const SettingsSector& s, KeyFamily f, size_t k);
// Number of data LUNs (0 when the sector cannot be read).
uint32_t DataLunCount(Handle h, KeyFamily f);

}  // namespace trennic::secure
