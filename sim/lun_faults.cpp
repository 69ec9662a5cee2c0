// Counterfeit capacity, bad sectors and paced transfers of a LUN.
#include "sim/lun_faults.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace trennic::sim {
namespace {

// One run of logical sectors that lands on one run of flash sectors (or on
// none: a dropped write, a read of zeros).
struct Piece {
    // Meaningful only when stored is true; a dropped run leaves it at 0.
    uint64_t flash = 0;
    uint32_t count = 0;
    bool stored = true;
};

// The run starting at logical sector `at`, at most `left` sectors long.
Piece NextPiece(const LunSpec& unit, uint64_t at, uint32_t left) {
    // With fakeCapacity 1000, a request at sector 2990 for 20 gives flash 990 for 10 sectors, and
    // the next call, at 3000, gives flash 0 for the other 10. Zero has to return first, since it
    // would be the divisor below.
    const uint64_t real = unit.fakeCapacity;
    if (real == 0) return Piece{at, left, true};
    // Every sector after this one is past the real size too, so the rest of the request is dropped
    // as one run.
    if (at >= real && unit.fakeDrop) return Piece{0, left, false};
    const uint64_t flash = at % real;
    // The remainder is below real, so a nonzero request yields at least one sector and the
    // callers' loops advance.
    return Piece{flash, static_cast<uint32_t>(std::min<uint64_t>(left, real - flash)), true};
}

// The "wrong" sectors of [sector, sector + count), as sorted disjoint runs
// (overlapping ranges change a sector once).
std::vector<std::pair<uint64_t, uint64_t>> WrongRuns(const LunSpec& unit, uint64_t sector,
                                                     uint32_t count) {
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    const uint64_t end = sector + count;
    for (const auto& range : unit.badSectors) {
        const uint64_t first = std::max(range.first, sector);
        const uint64_t last = std::min(range.first + range.count, end);
        // Ranges marked fail are left to ReadFails; a range outside the request clips to nothing
        // and is skipped.
        if (!range.fail && first < last) runs.emplace_back(first, last);
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& run : runs) {
        // Relies on the sort by start. Without merging, a sector in two ranges would be flipped
        // twice by the XOR and read back correct.
        if (!merged.empty() && run.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, run.second);
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

}  // namespace

void ReadLogicalSectors(DriveState& state, uint32_t lun, const LunSpec& unit, uint64_t sector,
                        uint32_t count, uint8_t* out) {
    for (uint32_t done = 0; done < count;) {
        const Piece piece = NextPiece(unit, sector + done, count - done);
        uint8_t* at = out + size_t{done} * kSector;
        if (piece.stored) {
            state.ReadLun(lun, piece.flash, piece.count, at);
        } else {
            std::memset(at, 0, size_t{piece.count} * kSector);
        }
        done += piece.count;
    }
    if (unit.badSectors.empty()) return;
    // The flip goes by logical sector and touches only the output buffer, so two logical sectors
    // sharing a flash sector can read differently.
    for (const auto& [first, last] : WrongRuns(unit, sector, count)) {
        for (uint64_t s = first; s < last; ++s) {
            out[(s - sector) * kSector + kWrongSectorByte] ^= kWrongSectorFlip;
        }
    }
}

void WriteLogicalSectors(DriveState& state, uint32_t lun, const LunSpec& unit, uint64_t sector,
                         uint32_t count, const uint8_t* in) {
    for (uint32_t done = 0; done < count;) {
        const Piece piece = NextPiece(unit, sector + done, count - done);
        if (piece.stored) {
            state.WriteLun(lun, piece.flash, piece.count, in + size_t{done} * kSector);
        }
        done += piece.count;
    }
}

bool ReadFails(const LunSpec& unit, uint64_t sector, uint32_t count) {
    // An empty read inside a bad range would otherwise pass the overlap test.
    if (count == 0) return false;
    const uint64_t end = sector + count;
    for (const auto& range : unit.badSectors) {
        if (range.fail && range.first < end && sector < range.first + range.count) return true;
    }
    return false;
}

void FitLunFaults(LunSpec& unit) {
    const uint64_t capacity = unit.capacitySectors;
    // An equal size counts as no limit too, because no sector could wrap.
    if (unit.fakeCapacity >= capacity) {
        unit.fakeCapacity = 0;
        unit.fakeDrop = false;
    }
    auto& ranges = unit.badSectors;
    // Must precede the clamp, where capacity - range.first would underflow for a range starting
    // past the end.
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                                [&](const BadSectorRange& r) { return r.first >= capacity; }),
                 ranges.end());
    for (auto& range : ranges) range.count = std::min(range.count, capacity - range.first);
}

uint64_t TransferPacer::Owe(uint64_t bytes, uint32_t kibPerSecond) {
    if (kibPerSecond == 0) return 0;
    // A new speed drops the unpaid fraction of a millisecond; speed 0 returned earlier and leaves
    // it in place.
    if (kibPerSecond != speed_) {
        debt_ = 0;
        speed_ = kibPerSecond;
    }
    const uint64_t perMs = uint64_t{kibPerSecond} * 1024;  // bytes x 1000 per millisecond
    // At 1000 KiB/s a millisecond costs 1,024,000 units: a first 512 bytes adds 512,000 and owes 0
    // ms, a second owes 1 ms and leaves no debt.
    debt_ += bytes * 1000;
    const uint64_t ms = debt_ / perMs;
    debt_ -= ms * perMs;
    return ms;
}

}  // namespace trennic::sim
