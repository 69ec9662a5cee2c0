// Device information of the older family and the controller geometry that
// the format and block access read from register block 0x7000.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host.h"

namespace trennic::older {

inline constexpr uint16_t kGeometryRegisters = 0x7000;
inline constexpr uint16_t kStatusByte = 14;
inline constexpr uint8_t kStatusFailed = 0x80;
inline constexpr uint8_t kStatusSingleChannel = 0x40;

// 2^e × factor products the way the controller's numbers are meant: exact
// low 32 bits (an exponent of 32 or more contributes 0).
uint32_t PowerOfTwo(uint32_t exponent);

// The information block number the register block at address 0 and the
// chosen catalogue row point at; 0 when its header does not carry 0x03FD.
uint32_t FindMarkedBlock(platform::Handle h);

// Sectors per block unit (U) and per block (B) from register block 0x7000.
struct Geometry {
    uint32_t unitSectors = 0;
    uint32_t blockSectors = 0;
};
// From the bytes of register block 0x7000; a zero unit when the exponents
// address nothing a 32-bit sector number can hold.
Geometry GeometryOf(const uint8_t* registers);

// The FDM sector address from the bytes of system-area sector 0 (0 for a
// family without an FDM block number there).
uint32_t FdmSectorAddress(const uint8_t* sector0, uint32_t chipId);

}  // namespace trennic::older
