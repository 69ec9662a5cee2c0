/*
 * Writes a pattern over the planned regions of a drive, then reads them back and records what
 * failed or differs. PlanVerify picks the regions, and Run makes the write pass over all of them
 * before the read pass, so a write that landed on an earlier sector's place shows up as wrong
 * data. A failed request goes to Gone, then through Split and Narrow down to single sectors, and
 * GaveUp decides whether the pass goes on. Both passes share one result and one range list, and
 * the write pass leaves its failures for the read pass to consult.
 */
#include "frontend/verify.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "frontend/sector_pattern.h"

namespace mendal {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kCommandSectors = 128;  // what one command of the kit carries

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Zero stands for an unknown rate when no time has passed; Report tests for it before dividing.
double Rate(uint64_t sectors, double seconds) {
    return seconds > 0 ? static_cast<double>(sectors) * kCheckSector / seconds : 0;
}

// Bad sectors of one pass, found in rising order, joined into ranges.
class RangeList {
  public:
    RangeList(VerifyResult& result, VerifyObserver* observer)
        : result_(result), observer_(observer) {}
    // Only a sector of the same kind directly after the open range extends it: mismatches at 10,
    // 11 and 13 give {10, 2} and {13, 1}. The sector count goes on rising after the stored list is
    // full.
    void Add(uint64_t sector, BadKind kind) {
        ++result_.badSectors;
        if (open_ && open_->kind == kind && open_->first + open_->count == sector) {
            ++open_->count;
            return;
        }
        Close();
        open_ = BadRange{sector, 1, kind};
    }
    // Has to run at the end of a pass, or the last range stays open and unrecorded. The observer
    // hears of ranges that no longer fit in the list too.
    void Close() {
        if (!open_) return;
        if (result_.bad.size() < kMaxBadRanges) {
            result_.bad.push_back(*open_);
        } else {
            result_.truncated = true;
        }
        if (observer_ != nullptr) observer_->Bad(*open_);
        open_.reset();
    }

  private:
    VerifyResult& result_;
    VerifyObserver* observer_;
    std::optional<BadRange> open_;
};

class Verifier {
  public:
    Verifier(SectorDevice& device, const VerifyOptions& options, VerifyObserver* observer)
        : device_(device), options_(options), observer_(observer), ranges_(result_, observer) {
        key_.nonce = options.nonce != 0 ? options.nonce : FreshNonce();
    }
    VerifyResult Run();

  private:
    bool StopAsked() const {
        return options_.stopRequested != nullptr && options_.stopRequested->load() != 0;
    }
    void Fill(uint64_t first, uint32_t count) {
        buffer_.resize(size_t{count} * kCheckSector);
        for (uint32_t i = 0; i < count; ++i) {
            FillPatternSector(buffer_.data() + size_t{i} * kCheckSector, options_.pattern,
                              first + i, key_);
        }
    }
    bool SameAsWritten(const uint8_t* sector, uint64_t address) const {
        return IsPatternSector(sector, options_.pattern, address, key_);
    }
    // Smaller and smaller pieces of a failed request: the sectors that fail.
    template <typename Call>
    void Narrow(uint64_t first, uint32_t count, BadKind kind, Call call);
    template <typename Call>
    void Split(uint64_t first, uint32_t count, BadKind kind, Call call);
    bool Pass(bool reading);
    void WriteRequest(uint64_t first, uint32_t count);
    void ReadRequest(uint64_t first, uint32_t count);
    bool GaveUp(uint32_t count, bool reading);
    bool Gone();
    // Kept apart from result_.bad, which is capped: InWriteFailure needs the full list, in rising
    // order and without overlaps.
    void NoteWriteFailure(uint64_t sector) {
        if (!writeFailures_.empty()) {
            BadRange& last = writeFailures_.back();
            if (last.first + last.count == sector) {
                ++last.count;
                return;
            }
        }
        writeFailures_.push_back({sector, 1, BadKind::WriteFailed});
    }
    void Report(bool reading, uint64_t done, uint64_t total, Clock::time_point passStart);
    bool InWriteFailure(uint64_t sector);

    SectorDevice& device_;
    const VerifyOptions& options_;
    VerifyObserver* observer_;
    VerifyResult result_;
    // Holds a reference to result_, so it is declared after it.
    RangeList ranges_;
    TagKey key_;
    std::vector<uint8_t> buffer_;
    std::vector<BadRange> writeFailures_;
    size_t writeFailureAt_ = 0;
    uint64_t failedNow_ = 0;  // sectors of the current request that failed
    uint64_t lastGood_ = 0;   // a sector that was read, to tell a dead drive
    bool anyGood_ = false;
    uint32_t failedInARow_ = 0;  // requests that failed all through
    bool passWorked_ = false;    // a request of this pass got through
    static constexpr uint32_t kFailedRequestsAllowed = 16;
    static constexpr uint32_t kFailedFirstRequestsAllowed = 2;
    Clock::time_point start_;
};

// call returns true once the piece got through; a single sector that fails is recorded, and a
// larger piece is split again.
template <typename Call>
void Verifier::Narrow(uint64_t first, uint32_t count, BadKind kind, Call call) {
    if (call(first, count)) return;
    if (count == 1) {
        ++failedNow_;
        if (kind == BadKind::WriteFailed) NoteWriteFailure(first);
        ranges_.Add(first, kind);
        return;
    }
    Split(first, count, kind, call);
}

// The kit's own command size first, then sector by sector.
template <typename Call>
void Verifier::Split(uint64_t first, uint32_t count, BadKind kind, Call call) {
    // 300 sectors are tried as 128, 128 and 44; if the 44 fail, they are tried one by one. A piece
    // is smaller than its request unless that is one sector, which Narrow does not split further,
    // so the recursion ends.
    const uint32_t piece = count > kCommandSectors ? kCommandSectors : 1;
    for (uint32_t done = 0; done < count; done += piece) {
        Narrow(first + done, std::min(piece, count - done), kind, call);
    }
}

// A failed request while a sector read before no longer answers: the drive
// has gone, and narrowing the request down would only ask it again and again.
bool Verifier::Gone() {
    if (!anyGood_) return false;
    // A buffer of its own, since the pieces of a failed write are still sent from buffer_.
    uint8_t sector[kCheckSector];
    const uint32_t status = device_.Read(lastGood_, 1, sector);
    if (status == TN_OK) return false;
    result_.status = status;
    return true;
}

// The cursor only moves forward, so sectors must be asked about in rising order, as ReadRequest
// does. With a failed range {100, 5}, sector 103 is inside it, while 105 moves the cursor past it.
bool Verifier::InWriteFailure(uint64_t sector) {
    while (writeFailureAt_ < writeFailures_.size() &&
           writeFailures_[writeFailureAt_].first + writeFailures_[writeFailureAt_].count <=
               sector) {
        ++writeFailureAt_;
    }
    return writeFailureAt_ < writeFailures_.size() &&
           writeFailures_[writeFailureAt_].first <= sector;
}

// Requests that fail all through, many in a row (fewer before anything has
// worked): a write-protected or dead drive, not a patch of bad flash.
bool Verifier::GaveUp(uint32_t count, bool reading) {
    if (result_.status != TN_OK) return true;
    // One sector getting through clears the count, and wrong data counts as getting through. Until
    // a request of this pass has worked, the second total failure in a row ends it; afterwards it
    // takes the sixteenth.
    if (failedNow_ < count) {
        failedInARow_ = 0;
        passWorked_ = true;
        return false;
    }
    ++failedInARow_;
    if (failedInARow_ < (passWorked_ ? kFailedRequestsAllowed : kFailedFirstRequestsAllowed)) {
        return false;
    }
    result_.status = reading ? TN_ERR_OLD_READ : TN_ERR_OLD_WRITE;
    return true;
}

void Verifier::WriteRequest(uint64_t first, uint32_t count) {
    failedNow_ = 0;
    Fill(first, count);
    const uint8_t* data = buffer_.data();
    auto write = [&](uint64_t at, uint32_t n) {
        return device_.Write(at, n, data + (at - first) * kCheckSector) == TN_OK;
    };
    result_.sectorsWritten += count;
    if (write(first, count)) return;
    failedNow_ = count;  // until narrowed down
    if (Gone()) return;
    // Narrow counts the failing sectors afresh; without the reset they would be added to the whole
    // request.
    failedNow_ = 0;
    Split(first, count, BadKind::WriteFailed, write);
}

void Verifier::ReadRequest(uint64_t first, uint32_t count) {
    failedNow_ = 0;
    buffer_.resize(size_t{count} * kCheckSector);
    uint8_t* data = buffer_.data();
    auto read = [&](uint64_t at, uint32_t n) {
        if (device_.Read(at, n, data + (at - first) * kCheckSector) != TN_OK) return false;
        // Noted before the comparison: a sector with wrong data still shows that the drive
        // answers.
        anyGood_ = true;
        lastGood_ = at;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t sector = at + i;
            // The write pass has already recorded this sector; comparing its content could add it
            // again as a mismatch.
            if (InWriteFailure(sector)) continue;
            const uint8_t* got = data + (sector - first) * kCheckSector;
            if (!SameAsWritten(got, sector)) {
                ranges_.Add(sector, BadKind::Mismatch);
                // Only pattern 0 carries an address. An exact tag with this key that failed the
                // comparison must name another sector, so data written elsewhere in this run
                // turned up here.
                if (options_.pattern == 0 && TaggedAddress(got, key_)) ++result_.misplacedSectors;
            }
        }
        return true;
    };
    result_.sectorsRead += count;
    if (read(first, count)) return;
    failedNow_ = count;
    if (Gone()) return;
    failedNow_ = 0;
    Split(first, count, BadKind::ReadFailed, read);
}

void Verifier::Report(bool reading, uint64_t done, uint64_t total, Clock::time_point passStart) {
    if (observer_ == nullptr) return;
    VerifyProgress p;
    p.reading = reading;
    p.done = done;
    p.total = total;
    p.elapsedSeconds = Since(start_);
    const double passSeconds = Since(passStart);
    if (reading) {
        p.writeBytesPerSecond = result_.WriteBytesPerSecond();
        p.readBytesPerSecond = Rate(done, passSeconds);
        p.remainingSeconds = p.readBytesPerSecond > 0 ? static_cast<double>(total - done) *
                                                            kCheckSector / p.readBytesPerSecond
                                                      : 0;
    } else {
        p.writeBytesPerSecond = Rate(done, passSeconds);
        // Until reads are timed, they are taken to be as fast as writes.
        p.remainingSeconds = p.writeBytesPerSecond > 0 ? static_cast<double>(2 * total - done) *
                                                             kCheckSector / p.writeBytesPerSecond
                                                       : 0;
    }
    observer_->Progress(p);
}

bool Verifier::Pass(bool reading) {
    const Clock::time_point passStart = Clock::now();
    uint64_t done = 0;
    uint64_t grain = 0;
    passWorked_ = false;
    failedInARow_ = 0;
    for (const VerifyRegion& region : result_.plan.regions) {
        for (uint64_t at = region.first; at < region.first + region.count;) {
            if (StopAsked()) {
                result_.interrupted = true;
                break;
            }
            const auto n = static_cast<uint32_t>(
                std::min<uint64_t>(kVerifyRequest, region.first + region.count - at));
            // The time covers filling or comparing the buffer and any narrowing, as well as the
            // drive's own work.
            const Clock::time_point requestStart = Clock::now();
            reading ? ReadRequest(at, n) : WriteRequest(at, n);
            AddSpeedStep(reading ? result_.readSpeed : result_.writeSpeed, grain,
                         {at, n, Since(requestStart)});
            if (GaveUp(n, reading)) break;
            at += n;
            done += n;
            Report(reading, done, result_.plan.sectors, passStart);
        }
        // The breaks above leave only the inner loop; this one keeps the next region from
        // starting.
        if (result_.interrupted || result_.status != TN_OK) break;
    }
    ranges_.Close();
    (reading ? result_.readSeconds : result_.writeSeconds) = Since(passStart);
    return !result_.interrupted && result_.status == TN_OK;
}

VerifyResult Verifier::Run() {
    start_ = Clock::now();
    result_.claimedSectors = device_.Sectors();
    result_.plan = PlanVerify(result_.claimedSectors, options_.mode);
    // An empty claim gives a plan without regions, so this return has to come before front()
    // below.
    if (result_.claimedSectors == 0) {
        result_.status = TN_ERR_CAPACITY;
        return result_;
    }
    // A sector known to answer, to tell a drive gone from bad flash.
    uint8_t sector[kCheckSector];
    const uint64_t known = result_.plan.regions.front().first;
    anyGood_ = device_.Read(known, 1, sector) == TN_OK;
    lastGood_ = known;
    // A write pass that was stopped or given up leaves nothing complete to compare, so reading is
    // skipped.
    if (Pass(false)) {
        Pass(true);
    }
    // Merges the two passes' lists by address; being stable, the sort keeps a write failure ahead
    // of a read-pass range with the same first sector.
    std::stable_sort(result_.bad.begin(), result_.bad.end(),
                     [](const BadRange& a, const BadRange& b) { return a.first < b.first; });
    return result_;
}

}  // namespace

const char* BadKindName(BadKind kind) {
    switch (kind) {
        case BadKind::WriteFailed:
            return "write failed";
        case BadKind::ReadFailed:
            return "read failed";
        case BadKind::Mismatch:
            return "wrong data";
    }
    return "?";
}

VerifyPlan PlanVerify(uint64_t claimed, VerifyMode mode) {
    VerifyPlan plan;
    if (claimed == 0) return plan;
    if (mode == VerifyMode::Full) {
        plan.regions.push_back({0, claimed});
        plan.sectors = claimed;
        return plan;
    }
    // Rounding up keeps the samples to kQuickSamples at most. The step then grows to a multiple of
    // 128, and a sample is about a sixteenth of it: a step of 10000 becomes 10112, and its sample
    // 512 before the clamp.
    uint64_t step = (claimed + kQuickSamples - 1) / kQuickSamples;
    step = (step + kCommandSectors - 1) / kCommandSectors * kCommandSectors;
    uint64_t sample = step / 16 / kCommandSectors * kCommandSectors;
    sample = std::clamp<uint64_t>(sample, kCommandSectors, kVerifyRequest);
    plan.sampleStep = step;
    plan.sampleSectors = sample;
    for (uint64_t at = 0; at < claimed; at += step) {
        plan.regions.push_back({at, std::min(sample, claimed - at)});
    }
    // The drive's last sectors, where a short drive gives out.
    const uint64_t tail = claimed > sample ? claimed - sample : 0;
    const VerifyRegion& last = plan.regions.back();
    if (last.first + last.count < claimed) {
        // Starts no earlier than the last sample's end, so no sector is planned twice. With
        // claimed 1000, step 256 and sample 128, the last sample ends at 896 and the tail would
        // start at 872, so the region is {896, 104}. last is not used after the push_back, which
        // may move the vector's storage.
        const uint64_t first = std::max(tail, last.first + last.count);
        plan.regions.push_back({first, claimed - first});
    }
    for (const VerifyRegion& r : plan.regions) plan.sectors += r.count;
    return plan;
}

double VerifyResult::WriteBytesPerSecond() const {
    return Rate(sectorsWritten, writeSeconds);
}
double VerifyResult::ReadBytesPerSecond() const {
    return Rate(sectorsRead, readSeconds);
}

// observer may be null: both RangeList and Report test for it.
VerifyResult Verify(SectorDevice& device, const VerifyOptions& options, VerifyObserver* observer) {
    Verifier verifier(device, options, observer);
    return verifier.Run();
}

static bool Adjoins(const SpeedStep& a, const SpeedStep& b) {
    return a.first + a.count == b.first;
}

// Coarsens the speed record as it grows. While grain is 0 each step gets its own entry; when the
// list reaches kMaxSpeedSteps, neighbours are joined and grain becomes the widest entry, so that
// later steps gather in the last entry until it is that wide. Sectors and seconds are summed,
// which keeps a joined entry's rate exact. Steps with a gap between them stay apart.
void AddSpeedStep(std::vector<SpeedStep>& steps, uint64_t& grain, const SpeedStep& step) {
    if (!steps.empty() && steps.back().count < grain && Adjoins(steps.back(), step)) {
        steps.back().count += step.count;
        steps.back().seconds += step.seconds;
        return;
    }
    steps.push_back(step);
    if (steps.size() < kMaxSpeedSteps) return;
    std::vector<SpeedStep> joined;
    joined.reserve(steps.size() / 2 + 1);
    for (const SpeedStep& s : steps) {
        // Four adjoining steps of 10 become 20 and 20: the second joins as 10 < 20, the third does
        // not as 20 < 20 fails, and the fourth joins the third. grain is then 20.
        if (!joined.empty() && joined.back().count < 2 * s.count && Adjoins(joined.back(), s)) {
            joined.back().count += s.count;
            joined.back().seconds += s.seconds;
        } else {
            joined.push_back(s);
        }
    }
    uint64_t widest = 0;
    for (const SpeedStep& s : joined) widest = std::max(widest, s.count);
    grain = widest;
    steps = std::move(joined);
}

}  // namespace mendal
