// Chip-dependent queries for the device selected last. A register read that
// is not delivered answers 0 (false), never a stale value.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host.h"

namespace trennic::device {

using platform::Handle;

// Register blocks and byte positions the queries read.
namespace reg {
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
}  // namespace reg

bool QueryExtendedSecurity(Handle h);
bool NeedsFlashLevelPath(Handle h);
bool QueryReadOnly(Handle h);
uint32_t QueryMemoryCapacity(Handle h);
bool MatchVidPid(Handle h);

// The drive's own VID and PID for the current chip ID; nullopt when the
// read fails or the chip has no place for them.
struct VidPid {
    uint16_t vid;
    uint16_t pid;
};
std::optional<VidPid> ReadVidPid(Handle h);

// The flash-level flag from the geometry block, by the rule of the
// pass-through opens (byte 21 less one) or of the ASPI binding (byte 21).
enum class FlagRule { PassThrough, Aspi };
void UpdateFlashLevelFlag(Handle h, FlagRule rule);

}  // namespace trennic::device
