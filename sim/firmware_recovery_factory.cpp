// The recovery firmware's factory state: the system area a fresh drive of
// its families leaves the factory with, and the U-block.
#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "sim/firmware.h"
#include "sim/firmware_parts.h"
#include "sim/firmware_recovery.h"

namespace trennic::sim {
namespace {

constexpr uint8_t kFdmMagic[4] = {'V', 'F', 'D', 'M'};

uint8_t UblkKind(uint32_t chipId) {
    if ((chipId >> 16) == 0x2806) return 5;
    return chipId == 0x16030801 ? 3 : 6;
}

// Fixed-width text field: zero-padded, no terminator, cut at the width.
void PutText(uint8_t* field, size_t width, const std::string& text) {
    std::copy_n(text.begin(), std::min(text.size(), width), field);
}

std::array<uint8_t, kSector> FactoryParamSector(const RecoverySection& s) {
    std::array<uint8_t, kSector> p{};
    std::memcpy(p.data(), "LLFP", 4);
    p[9] = s.paramByte9;
    p[508] = s.missingMarkers ? 0x00 : 0xA5;
    p[509] = s.paramByte509;
    p[510] = 0x5A;
    p[511] = static_cast<uint8_t>(s.chips + (s.chipCountMismatch ? 1 : 0));
    return p;
}

void WriteFdmSector(DriveState& state, const DriveSpec& desc, const RecoverySection& s) {
    const uint32_t blk = SectorsPerBlock(state.Registers());
    const FamilyLayout* layout = LayoutOf(desc.chipId);
    uint8_t fdm[kSector] = {};
    std::memcpy(fdm, kFdmMagic, 4);
    PutBe16(fdm + 8, static_cast<uint16_t>(desc.chipId >> 16));
    PutBe16(fdm + 10, static_cast<uint16_t>(desc.chipId));
    const std::string version = s.version.empty() ? layout->factoryVersion : s.version;
    PutText(fdm + 416, 32, s.partNumber);
    PutText(fdm + 481, 7, version);
    PutText(fdm + 490, 6, s.date);
    fdm[510] = parts::ToBcd(s.fdmNumber / 100);
    fdm[511] = parts::ToBcd(s.fdmNumber % 100);
    for (uint32_t block : {uint32_t{s.fdmBlock}, uint32_t{s.fdmBackupBlock}}) {
        state.WriteSystemSectors(block * blk, 1, fdm);
    }
}

void WriteUblk(DriveState& state, const DriveSpec& desc, const RecoverySection& s) {
    const FamilyLayout* layout = LayoutOf(desc.chipId);
    auto& u = state.ReservedSector(layout->ublkIndex);
    const uint8_t kind = UblkKind(desc.chipId);
    u[0] = kind;
    u[1] = s.badKindCode ? kind : static_cast<uint8_t>(kind ^ 0xFF);
    u[59] = s.ublkState;
    if (desc.chipId == 0x16030801) {
        PutBe32(u.data() + 0x3C, static_cast<uint32_t>(TotalCapacity(desc)));
        return;
    }
    // One LUN record per LUN, then the capacity copy.
    const uint16_t records = desc.chipId == 0x16031109 ? 0x40 : 0x3C;
    uint64_t start = 0;
    for (size_t k = 0; k < desc.luns.size() && k < 3; ++k) {
        uint8_t* rec = u.data() + records + 13 * k;
        rec[0] = 0;
        PutBe32(rec + 1, static_cast<uint32_t>(start));
        PutBe32(rec + 5, static_cast<uint32_t>(desc.luns[k].capacitySectors));
        PutBe32(rec + 9, 0);
        start += desc.luns[k].capacitySectors;
    }
    PutBe32(u.data() + (desc.chipId == 0x16031109 ? 0x3C : 99),
            static_cast<uint32_t>(TotalCapacity(desc)));
}

}  // namespace

uint32_t SectorsPerBlock(const std::array<uint8_t, 65536>& registers) {
    uint32_t sectors = 1;
    for (uint16_t at : {18, 19, 20, 21, 24}) {
        const uint8_t e = registers[0x7000 + at];
        sectors *= e < 8 ? (1u << e) : 0;
    }
    return sectors;
}

uint64_t TotalCapacity(const DriveSpec& desc) {
    uint64_t total = 0;
    for (const auto& lun : desc.luns) total += lun.capacitySectors;
    return total;
}

void WriteBlockNumbers(DriveState& state, const RecoverySection& s) {
    auto& r = state.Registers();
    PutBe16(r.data() + 134, s.infoBlock);
    PutBe16(r.data() + 109, s.fdmBlock);
    PutBe16(r.data() + 0x1355, s.infoBlock);
}

void WriteInformationBlock(DriveState& state, const FamilyLayout& layout, const RecoverySection& s,
                           bool signature) {
    const uint32_t blk = SectorsPerBlock(state.Registers());
    if (blk == 0) return;  // geometry out of range: no block to place it in
    uint8_t info[kSector] = {};
    info[8] = s.imageB ? 7 : 6;
    PutBe32(info + 24, static_cast<uint32_t>(TotalCapacity(state.Description()) / blk));
    PutBe16(info + layout.fdmBlockOffset, s.fdmBlock);
    PutBe16(info + layout.fdmBackupOffset, s.fdmBackupBlock);
    if (signature) {
        for (int i = 0; i < 3; ++i) info[layout.signatureOffsets[i]] = kSignature[i];
    }
    state.WriteSystemSectors(uint32_t{s.infoBlock} * blk, 1, info);
}

void FillRecoveryFactoryState(DriveState& state) {
    const DriveSpec& desc = state.Description();
    const FamilyLayout* layout = LayoutOf(desc.chipId);
    if (layout == nullptr) return;
    const auto parsed = RecoverySectionOf(desc);
    if (!parsed) return;
    const RecoverySection& s = *parsed;
    auto& registers = state.Registers();
    if (s.hasGeometry) {
        const uint16_t at[5] = {18, 19, 20, 21, 24};
        for (int i = 0; i < 5; ++i) registers[0x7000 + at[i]] = s.geometry[i];
    }
    if (SectorsPerBlock(registers) == 0) return;
    WriteBlockNumbers(state, s);
    WriteInformationBlock(state, *layout, s, !s.badSignature);
    const auto param = FactoryParamSector(s);
    state.WriteSystemSectors(uint32_t{s.infoBlock} * SectorsPerBlock(registers) + 2, 1,
                             param.data());
    WriteFdmSector(state, desc, s);
    WriteUblk(state, desc, s);
}

}  // namespace trennic::sim
