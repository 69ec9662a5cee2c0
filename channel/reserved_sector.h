// Reserved sectors: 512-byte device-side sectors selected by an index byte,
// moved by the direct commands or, on devices that need it, kept by the kit
// in a pair of flash blocks of the system area (the flash-level store).
//
// No lock of their own: callers run inside the kit-lock frame and have
// selected the device; index 0 stands for the current device's default index.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace trennic::channel {

using platform::Handle;

inline constexpr uint32_t kReservedSectorSize = 512;

// Whether the current device keeps its reserved sectors in the flash-level
// store: the flag the open left in the current-device state, or bit 4 of
// byte 14 of register block 0x4000.
bool NeedsFlashLevelPath(Handle h);

bool ReadReservedSector(Handle h, uint8_t* buffer512, uint8_t index);
// On the flash-level store every page written is read back before it counts,
// and the current block, the only good copy, is erased only after a move to
// the spare has read back and the block registers have swapped: a write that
// fails leaves the old contents in force.
bool WriteReservedSector(Handle h, const uint8_t* buffer512, uint8_t index);

// The flash-level store.
namespace store {
inline constexpr uint16_t kBlockRegisters = 0x01C4;  // 0x1C4-0x1C5 current, 0x1C6-0x1C7 spare
inline constexpr uint16_t kSelectorRegisterA = 0x705F;
inline constexpr uint16_t kSelectorRegisterB = 0x705B;
// A move to the spare block whose page does not read back is erased and
// tried again at most this often before the write fails; the swap of the
// block registers and the restore of the previous snapshot after a failed
// append are bounded alike.
inline constexpr int kMaxRewrites = 3;
// Largest geometry accepted from the controller: beyond it the block
// arithmetic would not fit the command fields.
inline constexpr uint32_t kMaxPageSectors = 256;
inline constexpr uint32_t kMaxBlockPages = 4096;
inline constexpr uint32_t kMaxEraseUnits = 256;

struct Geometry {
    uint32_t pageSectors = 0;  // P
    uint32_t blockPages = 0;   // N
    uint32_t eraseUnits = 0;   // U
    uint8_t selectorShift = 0;
};
// The geometry of a 0x7000 register block; false when it is unusable.
bool ParseGeometry(const uint8_t* block512, Geometry& out);
}  // namespace store

}  // namespace trennic::channel
