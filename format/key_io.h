// Sector access to the data LUNs of a partitioned key: reads and 16-sector
// unit writes at LUN-relative addresses, into the public part or, through
// WritePrivateSectors, the private part (encrypted on the devices of the
// encrypted-password scheme). Callers hold the kit lock and have selected
// the device; `lun` is the data-LUN number k.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host.h"

namespace trennic::format {

using platform::Handle;

inline constexpr uint32_t kUnitSectors = 16;

bool ReadLunSectors(Handle h, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t lun);
bool WriteLunSectors(Handle h, const uint8_t* buffer, uint32_t address, uint32_t count,
                     uint32_t lun);
// Encrypts `buffer` in place first where the device wants that.
bool WritePrivateSectors(Handle h, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t lun);

// Where LUN-relative sector 0 lies on the device (nullopt: unreadable).
std::optional<uint32_t> LunBase(Handle h, uint32_t lun);
std::optional<uint32_t> PrivateBase(Handle h, uint32_t lun);

// The unit write at an absolute base: head and tail sectors of the
// 16-sector units the data touches are read first and written back with it.
bool WriteUnits(Handle h, const uint8_t* buffer, uint64_t base, uint32_t address, uint32_t count);

// The private-area encryption of the encrypted scheme: every 16-bit word
// byte-swapped, each 16-byte block AES-256 encrypted on its own, swapped back.
bool EncryptPrivateData(const uint8_t* key32, uint8_t* data, size_t bytes);
bool DecryptPrivateData(const uint8_t* key32, uint8_t* data, size_t bytes);
// The same with the data key the controller holds (register block 0x8000).
bool TransformWithLoadedKey(Handle h, uint8_t* data, size_t bytes, bool encrypt);
inline constexpr size_t kDataKeyBytes = 32;
// Whether the controller holds a data key: a check of the encrypted scheme
// loads it, a logout or restart clears it to zeros.
bool IsDataKeyLoaded(Handle h);

}  // namespace trennic::format
