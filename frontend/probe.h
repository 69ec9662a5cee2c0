// The capacity probe: finds how much of what a drive claims it really holds,
// in seconds, by writing self-naming sectors at chosen places and reading
// them back. Every sector it writes is saved first and written back at the
// end, so a drive's data is left as it was.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "frontend/sector_device.h"

namespace mendal {

// At most this many places across the claim; they are one granule apart.
inline constexpr uint64_t kProbePlaces = 2048;
inline constexpr uint64_t kProbeMinGranule = 1024;  // sectors: 512 KiB

// Places `claimed` sectors are probed at are this far apart: a power of two.
uint64_t ProbeGranule(uint64_t claimed);

// A sector as it was before the probe wrote it.
struct SavedSector {
    uint64_t address = 0;
    std::array<uint8_t, 512> data{};
};

// Where the probe keeps what it is about to overwrite, so that a probe cut
// short (a crash, the drive pulled out) can still give the data back.
class ProbeUndo {
  public:
    virtual ~ProbeUndo() = default;
    // Kept for good before any of them is written; false: they cannot be,
    // and the probe writes nothing more.
    virtual bool Keep(const std::vector<SavedSector>& sectors) = 0;
    // Everything was given back: what was kept can go.
    virtual void Finished() = 0;
};

struct ProbeOptions {
    uint64_t nonce = 0;         // 0: a fresh one
    ProbeUndo* undo = nullptr;  // null: kept in memory only
    // Looked at between steps: nonzero ends the probe (its sectors written back).
    const std::atomic<int>* stopRequested = nullptr;
};

struct ProbeResult {
    // TN_OK, or the status that kept the probe from an answer (sector 0
    // could not be read or written: nothing is known; TN_ERR_JOURNAL_WRITE:
    // what it would overwrite could not be kept).
    uint32_t status = TN_OK;
    uint64_t claimedSectors = 0;
    // Sectors from 0 that hold data. Exact when `exact`, else within one granule.
    uint64_t realSectors = 0;
    uint64_t granuleSectors = 0;
    bool exact = false;
    bool counterfeit = false;
    // Writes past the real size land this many sectors lower (0: none seen).
    uint64_t wrapSectors = 0;
    // Probed places below the real size that did not hold data (defects,
    // not a smaller drive).
    std::vector<uint64_t> badPlaces;
    // Sectors whose data could not be written back; empty on success.
    std::vector<uint64_t> notRestored;
    uint64_t sectorsWritten = 0;  // the probe's writes, not counting writing back
    bool interrupted = false;
    double seconds = 0;
};

ProbeResult Probe(SectorDevice& device, const ProbeOptions& options = {});

}  // namespace mendal
