// Pieces shared by the erase, the LLF passes and the FDM step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "engine/family.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::engine {

inline constexpr uint32_t kPollIntervalMs = 2000;
inline constexpr uint32_t kBusyAnswersAllowed = 301;

// Polls the capacity until the controller stops answering busy: 0, 86 or 87.
uint32_t WaitWhileBusy(platform::Handle h);

// The argument of the format-parameter command: bytes 509 and 511 of the sector.
uint32_t FormatParamArgument(const uint8_t* paramSector);

// Patch-area register writes; each stops at the first one the drive refuses.
// 0xFF into every patch register: none is active.
bool ClearPatchRegisters(platform::Handle h);
// `count` bytes into consecutive registers from `first`.
bool WriteRegisterRun(platform::Handle h, uint16_t first, const uint8_t* bytes, size_t count);
// Each (register, value) in order.
bool WriteRegisters(platform::Handle h, std::initializer_list<std::pair<uint16_t, uint8_t>> writes);

// The parameter sector as the drive gives it back against the one it was sent.
bool ParamSectorMatches(const uint8_t* read512, const uint8_t* sent512);

// The path of a code-bank slot of the record: directory, backslash, slot
// text. Nullopt when it would not fit the path buffer.
std::optional<std::string> SlotPath(const _SDeviceInfo_4RecoveryAndUdate& r, int slot);

}  // namespace trennic::engine
