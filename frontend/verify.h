// The surface verify: writes the whole drive (or evenly spread samples of
// it), then reads it all back and compares, listing the sectors that failed
// or came back wrong. It destroys what the drive held.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "frontend/sector_device.h"

namespace mendal {

enum class VerifyMode { Full, Quick };

// Sectors per kit call.
inline constexpr uint32_t kVerifyRequest = 2048;
// A quick pass tests this many samples, spread evenly, and the drive's end.
inline constexpr uint64_t kQuickSamples = 256;

struct VerifyOptions {
    VerifyMode mode = VerifyMode::Full;
    // 0: every sector names its own address (catches sectors that land in
    // the wrong place); 1..7: a fixed pattern ("5a-a5" ... "ramp").
    int pattern = 0;
    uint64_t nonce = 0;  // 0: a fresh one
    const std::atomic<int>* stopRequested = nullptr;
};

enum class BadKind { WriteFailed, ReadFailed, Mismatch };
const char* BadKindName(BadKind kind);  // "write failed", "read failed", "wrong data"

struct BadRange {
    uint64_t first = 0;
    uint64_t count = 0;
    BadKind kind = BadKind::Mismatch;
    bool operator==(const BadRange&) const = default;
};

// Sectors the pass covers: [first, first + count) each.
struct VerifyRegion {
    uint64_t first = 0;
    uint64_t count = 0;
};
struct VerifyPlan {
    std::vector<VerifyRegion> regions;
    uint64_t sectors = 0;     // their total
    uint64_t sampleStep = 0;  // quick: a sample starts every this many sectors (0: full)
    uint64_t sampleSectors = 0;
};
VerifyPlan PlanVerify(uint64_t claimed, VerifyMode mode);

struct VerifyProgress {
    bool reading = false;  // the write pass, then the read pass
    uint64_t done = 0;     // sectors of this pass
    uint64_t total = 0;
    double elapsedSeconds = 0;
    double writeBytesPerSecond = 0;
    double readBytesPerSecond = 0;  // 0 until the read pass has begun
    double remainingSeconds = 0;
};

class VerifyObserver {
  public:
    virtual ~VerifyObserver() = default;
    virtual void Progress(const VerifyProgress& progress) = 0;
    // A range once it is complete, in the order found.
    virtual void Bad(const BadRange& range) = 0;
};

// The time one stretch of the drive took to write or read: the speed across
// the drive. Neighbouring stretches are joined to keep at most
// kMaxSpeedSteps of them a pass.
struct SpeedStep {
    uint64_t first = 0;
    uint64_t count = 0;
    double seconds = 0;
};
inline constexpr size_t kMaxSpeedSteps = 512;
// Adds a stretch; `grain` (sectors, 0 at first) grows as stretches are joined.
void AddSpeedStep(std::vector<SpeedStep>& steps, uint64_t& grain, const SpeedStep& step);

// At most this many ranges are kept; the sectors of any more are counted.
inline constexpr size_t kMaxBadRanges = 10000;

struct VerifyResult {
    // TN_OK, or the status of the drive no longer answering (the pass stopped).
    uint32_t status = TN_OK;
    uint64_t claimedSectors = 0;
    VerifyPlan plan;
    std::vector<BadRange> bad;  // by first sector
    uint64_t badSectors = 0;    // every bad sector, listed or not
    // Wrong sectors that hold another sector's data (tagged pattern): writes
    // land in the wrong place, as on a drive smaller than it claims.
    uint64_t misplacedSectors = 0;
    bool truncated = false;  // more ranges than were kept
    uint64_t sectorsWritten = 0, sectorsRead = 0;
    double writeSeconds = 0, readSeconds = 0;
    std::vector<SpeedStep> writeSpeed, readSpeed;  // in the order written and read
    bool interrupted = false;
    double WriteBytesPerSecond() const;
    double ReadBytesPerSecond() const;
};

VerifyResult Verify(SectorDevice& device, const VerifyOptions& options, VerifyObserver* observer);

}  // namespace mendal
