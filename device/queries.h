// Chip-dependent queries for the device selected last. A register read that
// is not delivered answers 0 (false), never a stale value.
#pragma once

#include <cstdint>
#include <optional>

#include "channel/registers.h"
#include "platform/host.h"

namespace trennic::device {

using platform::Handle;

// Register blocks and byte positions the queries read.
namespace reg = channel::reg;

bool QueryExtendedSecurity(Handle h);
bool QueryReadOnly(Handle h);
// The write protection of the handle's LUN for `chip`, whatever device was
// selected last; nullopt when the read fails or the chip has no place for it.
std::optional<bool> ReadWriteProtect(Handle h, uint32_t chip);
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
