// Readers of the controller's memory pages and information block, shared by
// the parameter read and the geometry re-read after an FDM write.
#pragma once

#include <cstdint>

#include "engine/family.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::engine {

enum class ReadOutcome { Ok, MemoryFailed, SectorFailed, NoSignature };

// Page 0x7000: the five geometry factors and the sectors per block.
ReadOutcome ReadGeometry(platform::Handle h, _SDeviceInfo_LLF_Param& param);

// The information block at `dwInfoSector`: the signature check and the FDM
// and backup FDM block numbers. `sector` receives the 512 bytes read.
ReadOutcome ReadInformationBlock(platform::Handle h, const FamilyInfo& family,
                                 _SDeviceInfo_LLF_Param& param, uint8_t* sector);

// The identity record from the chip ID, the geometry already read into
// `param` and the flash-ID reply.
void FillIdentity(TN_DRIVE_IDENTITY& identity, uint32_t chipId, const _SDeviceInfo_LLF_Param& param,
                  const uint8_t* flashIdReply);

// The status a reader maps each outcome to.
uint32_t StatusOf(ReadOutcome outcome);

// Byte-wise comparison of the first six characters of a date text with the
// first date of the current code banks (an empty date counts as below).
bool DateBelowCurrent(const char* date, size_t fieldSize);
bool FieldContains(const char* field, size_t fieldSize, const char* needle);

}  // namespace trennic::engine
