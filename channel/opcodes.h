// Operation codes of the controller's command set (byte 0 of the command
// block) and the sub-operations of the vendor command 0xD8 (byte 1).
#pragma once

#include <cstdint>

namespace trennic::channel::op {

// This code and the next two are standard SCSI commands; those from 0xC0 up lie in the range SCSI
// leaves to vendors.
inline constexpr uint8_t kReadCapacity = 0x25;
inline constexpr uint8_t kRead10 = 0x28;
inline constexpr uint8_t kWrite10 = 0x2A;
inline constexpr uint8_t kReadRegisters = 0xC0;
inline constexpr uint8_t kWriteRegister = 0xC1;
inline constexpr uint8_t kWriteFormatParams = 0xC2;
inline constexpr uint8_t kWriteSysSectors = 0xC3;
inline constexpr uint8_t kReadSysSectors = 0xC4;
// Byte 1 holds the erase unit here, not a sub-operation.
inline constexpr uint8_t kEraseBlock = 0xC5;
inline constexpr uint8_t kStartErase = 0xC6;
inline constexpr uint8_t kResetController = 0xC7;
inline constexpr uint8_t kReadFlashIds = 0xC8;
inline constexpr uint8_t kGetChipId = 0xCA;
inline constexpr uint8_t kReadBlockHeader = 0xCE;
inline constexpr uint8_t kReadResult = 0xD0;
inline constexpr uint8_t kWriteBlockHeader = 0xD1;
inline constexpr uint8_t kWriteReservedSector = 0xD3;
inline constexpr uint8_t kReadReservedSector = 0xD4;
inline constexpr uint8_t kVendor = 0xD8;
inline constexpr uint8_t kDownloadCode = 0xDE;
inline constexpr uint8_t kSetDownloadMode = 0xDF;

// Sub-operations of kVendor.
inline constexpr uint8_t kVendorStatusPage = 0x02;
inline constexpr uint8_t kVendorRemountMedia = 0x04;
// Keeps address and count in the same bytes as kRead10, so one chunking loop serves both forms.
inline constexpr uint8_t kVendorReadLba = 0x07;
// CmdWriteLbaChunked sends this even to chips that take kWrite10.
inline constexpr uint8_t kVendorWriteLba = 0x08;
inline constexpr uint8_t kVendorWriteProtect = 0x0D;
// Byte 2 varies by sender: CmdReboot puts 0x60 or 0xA0 there, CmdPatchAndReboot leaves it zero.
inline constexpr uint8_t kVendorReboot = 0x10;

}  // namespace trennic::channel::op
