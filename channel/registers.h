// The controller's register blocks (512 bytes each, read with
// CmdReadRegisters) and the byte positions the kit reads in them.
#pragma once

#include <cstdint>

namespace trennic::channel::reg {
inline constexpr uint16_t kSecurityBlock = 0x0064;      // byte 0 bit 4
inline constexpr uint16_t kFlashLevelBlock = 0x4000;    // byte 14 bit 4
inline constexpr uint16_t kGeometryBlock = 0x7000;      // bytes 18-24, byte 31 bit 0x20
inline constexpr uint16_t kCapacityBlock = 0x00A0;      // bytes 11-14
inline constexpr uint16_t kCapacityBlock0201 = 0x00D0;  // bytes 14-17
inline constexpr uint16_t kIdBlock0801 = 0x0150;        // VID 30-31, PID 32-33
inline constexpr uint16_t kIdBlock1109 = 0x0180;        // VID 2-3, PID 4-5
inline constexpr uint16_t kIdBlock2806 = 0x0080;        // VID 20-21, PID 22-23
inline constexpr uint16_t kIdBlock0201 = 0x0050;        // VID 3-4, PID 0-1; byte 2 read-only
inline constexpr uint16_t kReadOnlyBlock0801 = 0x0180;  // byte 5
inline constexpr uint16_t kSerialBlock = 0x0100;        // bytes 29-53 (0x0801, 0x1109)
inline constexpr uint16_t kSerialBlock2806 = 0x0130;    // bytes 2-26
}  // namespace trennic::channel::reg
