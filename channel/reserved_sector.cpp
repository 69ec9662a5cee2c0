#include "channel/reserved_sector.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "channel/commands.h"
#include "channel/current_device.h"
#include "channel/registers.h"
#include "platform/bytes.h"

namespace trennic::channel {

namespace store {

bool ParseGeometry(const uint8_t* block512, Geometry& out) {
    const uint32_t g18 = block512[18], g19 = block512[19], g20 = block512[20], g21 = block512[21],
                   g24 = block512[24];
    const uint32_t pageExp = g18 + g19 + g20 + g21;
    if (pageExp > 8 || g24 > 12 || g18 > 8) return false;
    out.pageSectors = 1u << pageExp;
    out.blockPages = 1u << g24;
    out.eraseUnits = 1u << g18;
    // Every page holds four sector positions.
    if (out.pageSectors < 4) return false;
    // The correction flag makes only the selector shift one smaller.
    const uint32_t correction = (block512[31] & 0x20) != 0 ? 1 : 0;
    out.selectorShift = static_cast<uint8_t>(pageExp - correction);
    return true;
}

}  // namespace store

namespace {

using store::Geometry;

uint8_t EffectiveIndex(uint8_t index) {
    return index != 0 ? index : Current().defaultReservedIndex;
}

struct StoreLayout {
    uint16_t current = 0;  // K
    uint16_t spare = 0;    // S
    Geometry geometry;

    uint64_t BlockSector(uint16_t block) const {
        return uint64_t{block} * geometry.pageSectors * geometry.blockPages;
    }
    uint64_t PageSector(uint16_t block, uint32_t page) const {
        return BlockSector(block) + uint64_t{page} * geometry.pageSectors;
    }
    uint64_t PageNumber(uint16_t block, uint32_t page) const {
        return uint64_t{block} * geometry.blockPages + page;
    }
};

bool ReadLayout(Handle h, StoreLayout& layout) {
    std::array<uint8_t, 512> regs{};
    std::array<uint8_t, 512> geo{};
    if (!CmdReadRegisters(h, store::kBlockRegisters, regs.data())) return false;
    if (!CmdReadRegisters(h, reg::kGeometryBlock, geo.data())) return false;
    layout.current = GetBe16(regs.data());
    layout.spare = GetBe16(regs.data() + 2);
    if (!store::ParseGeometry(geo.data(), layout.geometry)) return false;
    // Both blocks must be addressable by the 32-bit sector and page fields.
    const uint16_t highest = std::max(layout.current, layout.spare);
    return layout.PageSector(highest, layout.geometry.blockPages) <= 0xFFFFFFFFull &&
           layout.PageNumber(highest, layout.geometry.blockPages) <= 0xFFFFFFFFull;
}

enum class PageState { Written, Blank, Failed };

// Reads the sector of `position` in a page and tells whether the page was written.
PageState ReadPage(Handle h, const StoreLayout& layout, uint16_t block, uint32_t page,
                   uint32_t position, uint8_t* sector512) {
    const auto sector = static_cast<uint32_t>(layout.PageSector(block, page) + position);
    if (!CmdReadSysSectors(h, sector512, sector, 1)) return PageState::Failed;
    std::array<uint8_t, 512> header{};
    const auto number = static_cast<uint32_t>(layout.PageNumber(block, page));
    if (!CmdReadBlockHeader(h, number, header.data())) return PageState::Failed;
    return header[2] == 0xFF ? PageState::Blank : PageState::Written;
}

bool WriteSelector(Handle h, uint8_t selector) {
    return CmdWriteRegister(h, store::kSelectorRegisterA, selector) &&
           CmdWriteRegister(h, store::kSelectorRegisterB, selector);
}

// Erases every unit of a block; a unit that fails does not stop the others.
bool EraseBlock(Handle h, const StoreLayout& layout, uint16_t block) {
    bool all = true;
    for (uint32_t u = 0; u < layout.geometry.eraseUnits; ++u) {
        all = channel::CmdEraseBlock(h, block, 0, static_cast<uint8_t>(u)) && all;
    }
    return all;
}

// Whether a page holds `image` and counts as written. The header is asked only
// when the write itself was not delivered: a delivered write marks the page.
bool PageHolds(Handle h, const StoreLayout& layout, uint16_t block, uint32_t page,
               const std::vector<uint8_t>& image, bool delivered) {
    std::vector<uint8_t> readBack(image.size());
    const auto sector = static_cast<uint32_t>(layout.PageSector(block, page));
    if (!channel::CmdReadSysSectors(h, readBack.data(), sector, layout.geometry.pageSectors) ||
        readBack != image) {
        return false;
    }
    if (delivered) return true;
    std::array<uint8_t, 512> header{};
    const auto number = static_cast<uint32_t>(layout.PageNumber(block, page));
    return channel::CmdReadBlockHeader(h, number, header.data()) && header[2] != 0xFF;
}

bool WritePage(Handle h, const StoreLayout& layout, uint8_t selector, uint16_t block, uint32_t page,
               const std::vector<uint8_t>& image) {
    // A selector that did not arrive may send the page elsewhere: not delivered either.
    const bool selected = WriteSelector(h, selector);
    const auto sector = static_cast<uint32_t>(layout.PageSector(block, page));
    const bool written =
        channel::CmdWriteSysSectors(h, image.data(), sector, layout.geometry.pageSectors);
    return selected && written;
}

bool WriteStoreRegisters(Handle h, uint16_t current, uint16_t spare) {
    uint8_t be[4];
    PutBe16(be, current);
    PutBe16(be + 2, spare);
    bool all = true;
    for (uint16_t i = 0; i < 4; ++i) {
        all = channel::CmdWriteRegister(h, static_cast<uint16_t>(store::kBlockRegisters + i),
                                        be[i]) &&
              all;
    }
    return all;
}

// Makes `current` the store's current block; true once the registers say so.
bool SwapStoreBlocks(Handle h, uint16_t current, uint16_t spare) {
    for (int attempt = 0; attempt <= store::kMaxRewrites; ++attempt) {
        if (WriteStoreRegisters(h, current, spare)) return true;
        std::array<uint8_t, 512> regs{};
        if (channel::CmdReadRegisters(h, store::kBlockRegisters, regs.data()) &&
            GetBe16(regs.data()) == current && GetBe16(regs.data() + 2) == spare) {
            return true;
        }
    }
    return false;
}

std::optional<bool> PageHeaderBlank(Handle h, const StoreLayout& layout, uint16_t block,
                                    uint32_t page) {
    std::array<uint8_t, 512> header{};
    const auto number = static_cast<uint32_t>(layout.PageNumber(block, page));
    if (!channel::CmdReadBlockHeader(h, number, header.data())) return std::nullopt;
    return header[2] == 0xFF;
}
// Unknown counts as written: the spare is then erased, the current block's
// page restored.
bool PageBlank(Handle h, const StoreLayout& layout, uint16_t block, uint32_t page) {
    return PageHeaderBlank(h, layout, block, page).value_or(false);
}
bool PageWritten(Handle h, const StoreLayout& layout, uint16_t block, uint32_t page) {
    return !PageHeaderBlank(h, layout, block, page).value_or(false);
}

// The snapshot moves to page 0 of the spare block, which becomes current.
// The current block is the only good copy until the registers have swapped:
// the moved page is read back first, and the old block is erased only after.
bool MoveToSpare(Handle h, const StoreLayout& layout, uint8_t selector,
                 const std::vector<uint8_t>& image) {
    const uint16_t k = layout.current, s = layout.spare;
    // A spare left written by a swap that never took is erased first.
    if (!PageBlank(h, layout, s, 0)) EraseBlock(h, layout, s);
    for (int attempt = 0;; ++attempt) {
        const bool delivered = WritePage(h, layout, selector, s, 0, image);
        if (PageHolds(h, layout, s, 0, image, delivered)) break;
        EraseBlock(h, layout, s);
        if (attempt >= store::kMaxRewrites) return false;
    }
    if (!SwapStoreBlocks(h, s, k)) {
        // Put the old pair back so the previous snapshot stays readable.
        SwapStoreBlocks(h, k, s);
        EraseBlock(h, layout, s);
        return false;
    }
    // The new bytes are stored; an old block left partly unerased is not their loss.
    EraseBlock(h, layout, k);
    return true;
}

// A page of the current block that did not read back is its newest page,
// which readers take: the previous snapshot is written after it again so
// that the old contents stay in force.
void RestoreSnapshot(Handle h, const StoreLayout& layout, uint8_t selector, uint32_t badPage,
                     const std::vector<uint8_t>& previous) {
    const uint16_t k = layout.current;
    const uint32_t end =
        std::min<uint32_t>(layout.geometry.blockPages, badPage + 2 + store::kMaxRewrites);
    for (uint32_t page = badPage + 1; page < end; ++page) {
        const bool delivered = WritePage(h, layout, selector, k, page, previous);
        if (PageHolds(h, layout, k, page, previous, delivered)) return;
    }
}

bool FlashLevelRead(Handle h, uint8_t* buffer512, uint8_t index) {
    StoreLayout layout;
    if (!ReadLayout(h, layout)) return false;
    std::array<uint8_t, 512> sector{};
    std::array<uint8_t, 512> answer{};
    for (uint32_t p = 0; p < layout.geometry.blockPages; ++p) {
        const auto state = ReadPage(h, layout, layout.current, p, index & 3u, sector.data());
        if (state == PageState::Failed) return false;
        if (state == PageState::Blank) {
            if (p == 0) return false;  // nothing stored yet
            break;
        }
        answer = sector;
    }
    std::memcpy(buffer512, answer.data(), answer.size());
    return true;
}

bool FlashLevelWrite(Handle h, const uint8_t* buffer512, uint8_t index) {
    StoreLayout layout;
    if (!ReadLayout(h, layout)) return false;
    const Geometry& g = layout.geometry;
    const uint16_t k = layout.current;

    std::optional<uint32_t> last;
    std::array<uint8_t, 512> probe{};
    for (uint32_t p = 0; p < g.blockPages; ++p) {
        const auto state = ReadPage(h, layout, k, p, index & 3u, probe.data());
        if (state == PageState::Failed) return false;
        if (state == PageState::Blank) break;
        last = p;
    }

    const uint32_t pageBytes = g.pageSectors * kReservedSectorSize;
    std::vector<uint8_t> previous(pageBytes, 0);
    if (last &&
        !CmdReadSysSectors(h, previous.data(), static_cast<uint32_t>(layout.PageSector(k, *last)),
                           g.pageSectors)) {
        return false;
    }
    std::vector<uint8_t> image = previous;
    std::memcpy(image.data() + (index & 3u) * kReservedSectorSize, buffer512, kReservedSectorSize);
    const uint8_t selector =
        g.selectorShift >= 8 ? 0 : static_cast<uint8_t>(index >> g.selectorShift);

    if (last && *last == g.blockPages - 1) return MoveToSpare(h, layout, selector, image);

    // Append. A page that does not read back leaves the block as it was
    // (erasing it would lose the only good copy): the snapshot goes to the
    // spare instead, and when that fails too the previous one is restored.
    const uint32_t target = last ? *last + 1 : 0;
    const bool delivered = WritePage(h, layout, selector, k, target, image);
    if (PageHolds(h, layout, k, target, image, delivered)) return true;
    if (MoveToSpare(h, layout, selector, image)) return true;
    if (!last) {
        EraseBlock(h, layout, k);  // nothing was stored before: nothing again
    } else if (PageWritten(h, layout, k, target)) {
        RestoreSnapshot(h, layout, selector, target, previous);
    }
    return false;
}

}  // namespace

bool NeedsFlashLevelPath(Handle h) {
    if (Current().flashLevelFlag != 0) return true;
    std::array<uint8_t, 512> block{};
    return CmdReadRegisters(h, reg::kFlashLevelBlock, block.data()) && (block[14] & 0x10) != 0;
}

bool ReadReservedSector(Handle h, uint8_t* buffer512, uint8_t index) {
    if (buffer512 == nullptr) return false;
    const uint8_t i = EffectiveIndex(index);
    if (NeedsFlashLevelPath(h)) return FlashLevelRead(h, buffer512, i);
    return CmdReadReservedSector(h, buffer512, i);
}

bool WriteReservedSector(Handle h, const uint8_t* buffer512, uint8_t index) {
    if (buffer512 == nullptr) return false;
    const uint8_t i = EffectiveIndex(index);
    if (NeedsFlashLevelPath(h)) return FlashLevelWrite(h, buffer512, i);
    return CmdWriteReservedSector(h, buffer512, i);
}

}  // namespace trennic::channel
