/*
 * Reads controller data into the caller's parameter record and tests fixed-size text fields. The
 * readers report a ReadOutcome, which StatusOf turns into a TN_ status. ReadInformationBlock takes
 * its sector number from param.dwInfoSector, which must be set beforehand; ReadGeometry does not
 * set it.
 */
#include "engine/system_area.h"

#include <cstring>
#include <string_view>

#include "channel/commands.h"
#include "platform/bytes.h"

namespace trennic::engine {

ReadOutcome ReadGeometry(platform::Handle h, _SDeviceInfo_LLF_Param& param) {
    uint8_t page[512] = {};
    if (!channel::CmdReadRegisters(h, kGeometryPage, page)) return ReadOutcome::MemoryFailed;
    uint32_t sectors = 1;
    for (size_t i = 0; i < kGeometryExponents.size(); ++i) {
        const uint8_t e = page[kGeometryExponents[i]];
        // The largest factor is 1 << 7 = 128; an exponent of 8 or more gives 0, which makes the
        // product 0 too. Exponents 1, 2, 3, 0, 0 give 2 * 4 * 8 = 64 sectors.
        const uint8_t factor = e < 8 ? static_cast<uint8_t>(1u << e) : 0;
        param.abGeoFactor[i] = factor;
        sectors *= factor;
    }
    param.dwBlkSectors = sectors;
    return ReadOutcome::Ok;
}

ReadOutcome ReadInformationBlock(platform::Handle h, const FamilyInfo& family,
                                 _SDeviceInfo_LLF_Param& param, uint8_t* sector) {
    if (!channel::CmdReadSysSectors(h, sector, param.dwInfoSector, 1)) {
        return ReadOutcome::SectorFailed;
    }
    // The big-endian block numbers are stored only after the whole signature matches; on a
    // mismatch param is left unchanged.
    for (size_t i = 0; i < family.signature.size(); ++i) {
        if (sector[family.signatureOffsets[i]] != family.signature[i]) {
            return ReadOutcome::NoSignature;
        }
    }
    param.dwInfoFdmBlk = GetBe16(sector + family.infoFdmBlockOffset);
    param.dwFdmBakBlk = GetBe16(sector + family.infoFdmBackupOffset);
    return ReadOutcome::Ok;
}

uint32_t StatusOf(ReadOutcome outcome) {
    switch (outcome) {
        case ReadOutcome::Ok:
            return TN_OK;
        case ReadOutcome::MemoryFailed:
            return TN_ERR_MEMORY_READ;
        case ReadOutcome::SectorFailed:
            return TN_ERR_SYSAREA_READ;
        case ReadOutcome::NoSignature:
            return TN_ERR_SIGNATURE;
    }
    return TN_ERR_SYSAREA_READ;
}

bool DateBelowCurrent(const char* date, size_t fieldSize) {
    for (size_t i = 0; i < 6; ++i) {
        // Positions past the field count as 0, and the unsigned cast ranks bytes above 0x7F after
        // ASCII.
        const auto a = static_cast<unsigned char>(i < fieldSize ? date[i] : 0);
        const auto b = static_cast<unsigned char>(kOldCodeBankDate[i]);
        if (a != b) return a < b;
        if (a == 0) break;
    }
    return false;
}

bool FieldContains(const char* field, size_t fieldSize, const char* needle) {
    // strnlen bounds the search, so a field that fills its space without a terminator is not
    // overrun.
    return std::string_view(field, strnlen(field, fieldSize)).find(needle) !=
           std::string_view::npos;
}

}  // namespace trennic::engine
