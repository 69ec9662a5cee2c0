// The vendor command builders: one per command of the controller.
// Each fills a request and sends it; the result is delivery (true) or not.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace trennic::channel {

using platform::Handle;

// The one-byte values register 0x9050 takes to open and close the patch
// code area. Every patch sequence of the kit uses these.
inline constexpr uint8_t kPatchAreaOpen = 0x5A;
inline constexpr uint8_t kPatchAreaClose = 0xA5;
inline constexpr uint16_t kPatchAreaRegister = 0x9050;

// Capacity value a controller answers while an erase or format runs.
inline constexpr uint32_t kBusyCapacity = 0x55555556u;

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kMaxChunkSectors = 128;

bool CmdReadReservedSector(Handle h, uint8_t* buffer512, uint8_t index);
bool CmdWriteReservedSector(Handle h, const uint8_t* buffer512, uint8_t index);
bool CmdReadSysSectors(Handle h, uint8_t* buffer, uint32_t sector, uint32_t count);
bool CmdWriteSysSectors(Handle h, const uint8_t* buffer, uint32_t sector, uint32_t count);
bool CmdReadBlockHeader(Handle h, uint32_t block, uint8_t* buffer512);
bool CmdWriteBlockHeader(Handle h, uint32_t block, const uint8_t* buffer512);
bool CmdEraseBlock(Handle h, uint16_t block, uint8_t v, uint8_t u);
bool CmdStartErase(Handle h);
bool CmdReadRegisters(Handle h, uint16_t address, uint8_t* buffer512);
bool CmdWriteRegister(Handle h, uint16_t address, uint8_t value);
bool CmdWriteFormatParams(Handle h, uint32_t argument, const uint8_t* buffer512);
bool CmdResetController(Handle h);
bool CmdReadFlashIds(Handle h, uint8_t* buffer512);
bool CmdReadResult(Handle h, uint8_t* buffer512);
bool CmdDownloadCode(Handle h, const uint8_t* buffer, uint32_t length);
bool CmdSetDownloadMode(Handle h, uint8_t flag);
bool CmdReadLba(Handle h, uint8_t* buffer, uint32_t lba, uint32_t count);
bool CmdWriteLba(Handle h, const uint8_t* buffer, uint32_t lba, uint32_t count);
bool CmdWriteLbaChunked(Handle h, const uint8_t* buffer, uint32_t lba, uint32_t count,
                        uint32_t largestChunk);
uint32_t CmdGetChipId(Handle h);  // 0 when not delivered
bool CmdReadStatusPage(Handle h, uint8_t* buffer512);
bool CmdReboot(Handle h, int flag);
bool CmdRemountMedia(Handle h);
bool CmdPatchAndReboot(Handle h);
uint32_t CmdReadCapacity(Handle h);  // last address + 1; 0 when not delivered
bool CmdSetWriteProtect(Handle h, uint8_t w);

}  // namespace trennic::channel
