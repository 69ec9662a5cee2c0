// Password and private area: the password check of each family (clear
// fields, or the encrypted scheme with its MD5 verifier and the data key the
// check loads into the controller), the private-area test and the switch.
//
// Callers hold the kit lock and have selected the device; `lun` is the LUN
// index of the open-device list.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace trennic::secure {

using platform::Handle;

// Family 0x2806 with the extended-security bit: records in the password sector.
bool UsesEncryptedScheme(Handle h);
// A failed read counts as not registered.
bool IsPasswordRegistered(Handle h, uint8_t lun);
// A null password is the empty one.
bool CheckPassword(Handle h, uint8_t lun, const char* password);
bool IsPrivateAreaOpen(Handle h);
// Never fails: the controller is asked, not confirmed.
void SwitchPrivateArea(Handle h, uint8_t lun, bool in);

// The longest password the device's field holds (0: the chip has no password).
size_t PasswordFieldLength(Handle h);

enum class StoreResult { Stored, WrongOld, TooLong, Failed };
StoreResult StorePassword(Handle h, uint8_t lun, const char* oldPassword, const char* newPassword,
                          const char* hint);

inline constexpr uint8_t kPasswordSectorIndex = 2;
inline constexpr uint32_t kSwitchPauseMs = 100;
inline constexpr int kCapacityPolls = 10;

// Password-sector record of LUN n at 80n.
namespace pwsector {
inline constexpr size_t kRecordStride = 80;
inline constexpr size_t kKeyHalfA = 3;
inline constexpr size_t kKeyHalfB = 19;
inline constexpr size_t kHint = 35;
inline constexpr size_t kVerifier = 67;
inline constexpr uint8_t kRegisteredA = 0x05;
inline constexpr uint8_t kRegisteredB = 0xFA;
}  // namespace pwsector

// Data-key registers of the encrypted scheme.
inline constexpr uint16_t kDataKeyFirst = 0x8010;
inline constexpr uint16_t kDataKeyLast = 0x802F;
inline constexpr uint16_t kDataKeyBlock = 0x8000;
inline constexpr uint16_t kDataKeyLoad = 0x01DB;
inline constexpr uint8_t kDataKeyLoadValue = 0x10;

// Waits for the controller after a switch: a pause, then up to ten capacity reads.
void PollCapacityAfterSwitch(Handle h);

}  // namespace trennic::secure
