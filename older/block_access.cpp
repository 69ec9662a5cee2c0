// Block access: logical sectors, their physical place, and physical blocks
// through the system-area commands, with the seven test patterns.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "channel/commands.h"
#include "older/device_info.h"
#include "older/state.h"
#include "platform/boundary.h"
#include "platform/bytes.h"
#include "trennic.h"

namespace trennic::older {
namespace {

using Sector = std::array<uint8_t, channel::kSectorSize>;
using platform::Handle;

// Patterns are numbered from 1 to this value, and 0 means the caller's own buffer is written
// instead.
constexpr uint8_t kLastPattern = 7;
constexpr uint32_t kPatternSectors = 128;  // the 64 KiB pattern buffer
constexpr size_t kPatternBytes = size_t{kPatternSectors} * channel::kSectorSize;
constexpr uint16_t kSystemMarkFirst = 0x03F0;
constexpr uint16_t kSystemMarkLast = 0x03FE;
constexpr uint32_t kEraseUnitLimit = 256;  // the erase command's unit is one byte
constexpr uint16_t kEraseStepByte = 131;   // register block 0

// Needs a pattern from 1 to 7, since pattern - 1 indexes the pair table; callers handle 0
// separately and BadData rejects anything higher. Patterns 1 to 6 alternate the two bytes of their
// pair, so 1 gives 5A A5 5A A5, while 5 and 6 fill with a single value.
std::vector<uint8_t> PatternBuffer(uint8_t pattern) {
    std::vector<uint8_t> b(kPatternBytes);
    static constexpr uint8_t kPairs[][2] = {{0x5A, 0xA5}, {0xA5, 0x5A}, {0x55, 0xAA},
                                            {0xAA, 0x55}, {0x00, 0x00}, {0xFF, 0xFF}};
    for (size_t i = 0; i < b.size(); ++i) {
        // The last pattern counts 0 to 254 and starts over. As 255 does not divide the sector
        // size, neighbouring sectors differ: with 512-byte sectors the second one begins at 512 %
        // 255 = 2.
        b[i] = pattern == kLastPattern ? static_cast<uint8_t>(i % 255) : kPairs[pattern - 1][i % 2];
    }
    return b;
}

// Pattern writes: every chunk comes from the start of the pattern buffer.
template <typename WriteChunk>
uint32_t WritePattern(uint8_t pattern, uint32_t first, uint32_t count, WriteChunk write) {
    // The buffer is built once, before the first write, so a failed allocation leaves the device
    // untouched. A count of 300 goes out as chunks of 128, 128 and 44 sectors, and a count of 0
    // writes nothing and succeeds.
    const std::vector<uint8_t> buffer = PatternBuffer(pattern);
    for (uint32_t done = 0; done < count;) {
        const uint32_t chunk = std::min(count - done, kPatternSectors);
        // The first failed chunk ends the run; chunks already written stay on the device.
        if (!write(buffer.data(), first + done, chunk)) return TN_ERR_OLD_WRITE;
        done += chunk;
    }
    return TN_OK;
}

// A null buffer is accepted when a pattern is chosen, because the data is then generated, and also
// when there is nothing to write.
bool BadData(const void* buffer, uint32_t count, uint8_t pattern) {
    return pattern > kLastPattern || (pattern == 0 && count > 0 && buffer == nullptr);
}

// The raw bytes are kept beside the geometry because Lba2Pba takes the block and unit from them.
// Geometry is meant for use only when status is TN_OK.
struct Registers {
    uint32_t status = TN_OK;
    Sector bytes{};
    Geometry geometry{};
};
Registers ReadRegisters(Handle h) {
    Registers r;
    if (!channel::CmdReadRegisters(h, kGeometryRegisters, r.bytes.data())) {
        r.status = TN_ERR_OLD_RESET;
    } else {
        r.geometry = GeometryOf(r.bytes.data());
        // Callers divide by unitSectors or take a remainder with it, so a zero must stop them
        // here.
        if (r.geometry.unitSectors == 0) r.status = TN_ERR_OLD_GEOMETRY;
    }
    return r;
}

constexpr uint64_t kSectorSpace = uint64_t{1} << 32;  // the commands' 32-bit sector address

// Computed wide: an address past 32 bits would wrap onto the system blocks.
uint64_t PhysicalSector(const Geometry& g, uint32_t block, uint32_t unit, uint32_t sector) {
    return uint64_t{block} * g.blockSectors + uint64_t{unit} * g.unitSectors + sector;
}

// The write and erase functions leave controller system blocks alone.
uint32_t CheckNotSystemBlock(Handle h, const Geometry& g, uint64_t block) {
    const uint64_t headerIndex = block * (g.blockSectors / g.unitSectors);
    if (headerIndex >= kSectorSpace) return TN_ERR_OLD_ARGUMENT;
    Sector header{};
    if (!channel::CmdReadBlockHeader(h, static_cast<uint32_t>(headerIndex), header.data())) {
        return TN_ERR_OLD_RESET;
    }
    const uint16_t mark = GetBe16(header.data());
    return mark >= kSystemMarkFirst && mark <= kSystemMarkLast ? TN_ERR_OLD_SYSTEM_BLOCK : TN_OK;
}

// A physical write stays inside its block's units and sectors, and every
// block it reaches is checked, not only the first: a long count runs on into
// the next blocks, which may be the controller's own.
uint32_t CheckWriteReach(Handle h, const Geometry& g, uint32_t block, uint32_t unit,
                         uint32_t sector, uint32_t count) {
    if (unit >= g.blockSectors / g.unitSectors || sector >= g.unitSectors) {
        return TN_ERR_OLD_ARGUMENT;
    }
    const uint64_t first = PhysicalSector(g, block, unit, sector);
    if (first + count > kSectorSpace) return TN_ERR_OLD_ARGUMENT;
    const uint64_t last = count == 0 ? first : first + count - 1;
    for (uint64_t b = first / g.blockSectors; b <= last / g.blockSectors; ++b) {
        if (const uint32_t status = CheckNotSystemBlock(h, g, b); status != TN_OK) return status;
    }
    return TN_OK;
}

uint32_t ReadLba(Handle h, uint8_t* buffer, uint32_t lba, uint32_t count) {
    // The logical-sector functions refuse to work while this flag is set; the physical ones do not
    // consult it.
    if (Older().infoBlockMissing) return TN_ERR_OLD_INFO_BLOCK_MISSING;
    if (count > 0 && buffer == nullptr) return TN_ERR_OLD_ARGUMENT;
    return channel::CmdReadLba(h, buffer, lba, count) ? TN_OK : TN_ERR_OLD_READ;
}

uint32_t WriteLba(Handle h, const uint8_t* buffer, uint32_t lba, uint32_t count, uint8_t pattern) {
    if (Older().infoBlockMissing) return TN_ERR_OLD_INFO_BLOCK_MISSING;
    if (BadData(buffer, count, pattern)) return TN_ERR_OLD_ARGUMENT;
    // Caller data goes out in one command with the full count; only patterns are split into
    // chunks.
    if (pattern == 0) return channel::CmdWriteLba(h, buffer, lba, count) ? TN_OK : TN_ERR_OLD_WRITE;
    return WritePattern(pattern, lba, count, [h](const uint8_t* b, uint32_t at, uint32_t n) {
        return channel::CmdWriteLba(h, b, at, n);
    });
}

uint32_t Lba2Pba(Handle h, uint32_t lba, uint32_t* block, uint32_t* unit, uint32_t* sector) {
    if (Older().infoBlockMissing) return TN_ERR_OLD_INFO_BLOCK_MISSING;
    if (block == nullptr || unit == nullptr || sector == nullptr) return TN_ERR_OLD_ARGUMENT;
    Sector scratch{};
    // The sector's content is not used. The read has to come before the registers are fetched,
    // because the block and unit are then taken from them.
    if (!channel::CmdReadLba(h, scratch.data(), lba, 1)) return TN_ERR_OLD_READ;
    // Block is a big-endian 24-bit value, so bytes 01 02 03 give 0x010203. Sector is computed
    // rather than read: LBA 1000 with 128 sectors per unit gives 104. The outputs are assigned
    // only after every step has succeeded, so an error leaves them unchanged.
    const Registers r = ReadRegisters(h);
    if (r.status != TN_OK) return r.status;
    *block = (uint32_t{r.bytes[145]} << 16) | (uint32_t{r.bytes[146]} << 8) | r.bytes[147];
    *unit = r.bytes[160];
    *sector = lba % r.geometry.unitSectors;
    return TN_OK;
}

uint32_t ReadPba(Handle h, uint8_t* buffer, uint32_t block, uint32_t unit, uint32_t sector,
                 uint32_t count) {
    if (count > 0 && buffer == nullptr) return TN_ERR_OLD_ARGUMENT;
    const Registers r = ReadRegisters(h);
    if (r.status != TN_OK) return r.status;
    const uint64_t at = PhysicalSector(r.geometry, block, unit, sector);
    if (at + count > kSectorSpace) return TN_ERR_OLD_ARGUMENT;
    return channel::CmdReadSysSectors(h, buffer, static_cast<uint32_t>(at), count)
               ? TN_OK
               : TN_ERR_OLD_READ;
}

uint32_t WritePba(Handle h, const uint8_t* buffer, uint32_t block, uint32_t unit, uint32_t sector,
                  uint32_t count, uint8_t pattern) {
    if (BadData(buffer, count, pattern)) return TN_ERR_OLD_ARGUMENT;
    const Registers r = ReadRegisters(h);
    if (r.status != TN_OK) return r.status;
    if (const uint32_t status = CheckWriteReach(h, r.geometry, block, unit, sector, count);
        status != TN_OK) {
        return status;
    }
    const auto at = static_cast<uint32_t>(PhysicalSector(r.geometry, block, unit, sector));
    if (pattern == 0) {
        return channel::CmdWriteSysSectors(h, buffer, at, count) ? TN_OK : TN_ERR_OLD_WRITE;
    }
    return WritePattern(pattern, at, count, [h](const uint8_t* b, uint32_t to, uint32_t n) {
        return channel::CmdWriteSysSectors(h, b, to, n);
    });
}

uint32_t ErasePba(Handle h, uint32_t block) {
    // The command carries a 16-bit block and a one-byte unit: a block or a
    // unit count past them would erase somewhere else.
    if (block > 0xFFFF) return TN_ERR_OLD_ARGUMENT;
    const Registers r = ReadRegisters(h);
    if (r.status != TN_OK) return r.status;
    // Unit positions run from 0 to unitSectors - 1, so a limit of 256 keeps the highest at 255,
    // which still fits in the byte.
    if (r.geometry.unitSectors > kEraseUnitLimit) return TN_ERR_OLD_ARGUMENT;
    if (const uint32_t status = CheckNotSystemBlock(h, r.geometry, block); status != TN_OK) {
        return status;
    }
    Sector zero{};
    if (!channel::CmdReadRegisters(h, 0x0000, zero.data())) return TN_ERR_OLD_RESET;
    // The register byte is an exponent: 3 gives a step of 8, so 128 sectors per unit take 16 erase
    // commands, at 0, 8 and so on up to 120. A value of 32 or more falls back to a step of 256,
    // which means a single command at 0.
    const uint64_t step =
        zero[kEraseStepByte] < 32 ? uint64_t{1} << zero[kEraseStepByte] : uint64_t{kEraseUnitLimit};
    for (uint64_t k = 0; k < r.geometry.unitSectors; k += step) {
        // Neither cast loses bits, thanks to the block and unit limits checked above.
        channel::CmdEraseBlock(h, static_cast<uint16_t>(block), 0, static_cast<uint8_t>(k));
    }
    return TN_OK;
}

}  // namespace
}  // namespace trennic::older

using trennic::GuardStatus;
using trennic::platform::FromApi;

// Block access, every function below, never touches the last-error value.
uint32_t TN_READ_LBA(TN_HANDLE hDevice, unsigned char* pBuffer, uint32_t dwLba, uint32_t dwCount) {
    return GuardStatus(TN_ERR_OLD_READ, [&] {
        return trennic::older::ReadLba(FromApi(hDevice), pBuffer, dwLba, dwCount);
    });
}

uint32_t TN_WRITE_LBA(TN_HANDLE hDevice, const unsigned char* pBuffer, uint32_t dwLba,
                      uint32_t dwCount, unsigned char bPattern) {
    return GuardStatus(TN_ERR_OLD_WRITE, [&] {
        return trennic::older::WriteLba(FromApi(hDevice), pBuffer, dwLba, dwCount, bPattern);
    });
}

uint32_t TN_LBA2PBA(TN_HANDLE hDevice, uint32_t dwLba, uint32_t* pdwBlock, uint32_t* pdwUnit,
                    uint32_t* pdwSector) {
    return GuardStatus(TN_ERR_OLD_READ, [&] {
        return trennic::older::Lba2Pba(FromApi(hDevice), dwLba, pdwBlock, pdwUnit, pdwSector);
    });
}

uint32_t TN_READ_PBA(TN_HANDLE hDevice, unsigned char* pBuffer, uint32_t dwBlock, uint32_t dwUnit,
                     uint32_t dwSector, uint32_t dwCount) {
    return GuardStatus(TN_ERR_OLD_READ, [&] {
        return trennic::older::ReadPba(FromApi(hDevice), pBuffer, dwBlock, dwUnit, dwSector,
                                       dwCount);
    });
}

uint32_t TN_WRITE_PBA(TN_HANDLE hDevice, const unsigned char* pBuffer, uint32_t dwBlock,
                      uint32_t dwUnit, uint32_t dwSector, uint32_t dwCount,
                      unsigned char bPattern) {
    return GuardStatus(TN_ERR_OLD_WRITE, [&] {
        return trennic::older::WritePba(FromApi(hDevice), pBuffer, dwBlock, dwUnit, dwSector,
                                        dwCount, bPattern);
    });
}

uint32_t TN_ERASE_PBA(TN_HANDLE hDevice, uint32_t dwBlock) {
    return GuardStatus(TN_ERR_OLD_RESET,
                       [&] { return trennic::older::ErasePba(FromApi(hDevice), dwBlock); });
}
