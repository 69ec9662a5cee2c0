#include "frontend/probe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <numeric>
#include <optional>

#include "frontend/sector_pattern.h"

namespace mendal {
namespace {

using Sector = std::array<uint8_t, kCheckSector>;
constexpr uint32_t kScanChunk = 2048;  // sectors per read while scanning the first granule

// What reading a probed place gave.
struct Seen {
    bool readable = false;
    std::optional<uint64_t> tagOf;  // the address whose tag came back
};

// An address that read another one's tag: both land on the same flash.
struct Alias {
    uint64_t address = 0;
    uint64_t tagOf = 0;
};

std::vector<uint64_t> PrimeFactors(uint64_t n) {
    std::vector<uint64_t> out;
    for (uint64_t f = 2; f * f <= n; ++f) {
        if (n % f != 0) continue;
        out.push_back(f);
        while (n % f == 0) n /= f;
    }
    if (n > 1) out.push_back(n);
    return out;
}

class Prober {
  public:
    Prober(SectorDevice& device, const ProbeOptions& options) : device_(device), options_(options) {
        key_.nonce = options.nonce != 0 ? options.nonce : FreshNonce();
    }

    ProbeResult Run();

  private:
    bool StopAsked() const {
        return options_.stopRequested != nullptr && options_.stopRequested->load() != 0;
    }
    // Asked to stop, or what it would overwrite can no longer be kept.
    bool Ending() const { return StopAsked() || result_.status != TN_OK; }
    TagKey Round(uint32_t round) const { return TagKey{key_.nonce, round}; }

    // Every write is preceded by a save of what it replaces.
    uint32_t Save(uint64_t address) {
        SavedSector s{address, {}};
        const uint32_t status = device_.Read(address, 1, s.data.data());
        if (status != TN_OK) return status;
        if (!Keep({s})) return TN_ERR_JOURNAL_WRITE;
        journal_.push_back(s);
        return TN_OK;
    }
    bool Keep(const std::vector<SavedSector>& sectors) {
        if (options_.undo == nullptr || options_.undo->Keep(sectors)) return true;
        result_.status = TN_ERR_JOURNAL_WRITE;
        return false;
    }
    uint32_t WriteTag(uint64_t address, uint32_t round) {
        Sector tag;
        FillTag(tag.data(), address, Round(round));
        ++written_;
        return device_.Write(address, 1, tag.data());
    }
    Seen ReadTag(uint64_t address, uint32_t round) {
        Sector s;
        Seen seen;
        seen.readable = device_.Read(address, 1, s.data()) == TN_OK;
        if (seen.readable) seen.tagOf = TaggedAddress(s.data(), Round(round));
        return seen;
    }
    // Saves, writes and reads back one place in a round of its own.
    bool Holds(uint64_t address) {
        const uint32_t round = ++round_;
        if (Save(address) != TN_OK || WriteTag(address, round) != TN_OK) return false;
        const Seen seen = ReadTag(address, round);
        return seen.tagOf && *seen.tagOf == address;
    }
    // Whether a write to `address` lands where sector 0 lives.
    bool LandsOnZero(uint64_t address) {
        const uint32_t round = ++round_;
        if (Save(0) != TN_OK || WriteTag(0, round) != TN_OK) return false;
        if (Save(address) != TN_OK || WriteTag(address, round) != TN_OK) return false;
        const Seen seen = ReadTag(0, round);
        return seen.tagOf && *seen.tagOf == address;
    }

    std::vector<uint64_t> Places() const;
    void ScanFirstGranule(std::vector<Alias>& aliases);
    uint64_t WrapOf(const std::vector<Alias>& aliases, bool& confirmed);
    uint64_t FirstLost(uint64_t good, uint64_t lost);
    void WriteBack(const std::vector<uint64_t>& places, const std::vector<Sector>& originals,
                   const std::vector<bool>& saved);

    SectorDevice& device_;
    const ProbeOptions& options_;
    TagKey key_;
    uint32_t round_ = 0;
    uint64_t written_ = 0;
    uint64_t claimed_ = 0, granule_ = 0;
    std::vector<SavedSector> journal_;  // in the order of the writes
    ProbeResult result_;
};

std::vector<uint64_t> Prober::Places() const {
    std::vector<uint64_t> places;
    for (uint64_t at = 0; at < claimed_; at += granule_) places.push_back(at);
    if (places.back() != claimed_ - 1) places.push_back(claimed_ - 1);
    return places;
}

// Writes past the real size that land between the probed places show up as
// foreign tags in the first granule, whatever the real size is.
void Prober::ScanFirstGranule(std::vector<Alias>& aliases) {
    const uint64_t end = std::min(granule_, claimed_);
    std::vector<uint8_t> buffer(size_t{kScanChunk} * kCheckSector);
    for (uint64_t first = 0; first < end && !Ending(); first += kScanChunk) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kScanChunk, end - first));
        if (device_.Read(first, n, buffer.data()) != TN_OK) continue;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t address = first + i;
            const auto tag = TaggedAddress(buffer.data() + size_t{i} * kCheckSector, Round(0));
            if (tag && *tag != address) aliases.push_back({address, *tag});
        }
    }
}

// Every alias distance is a multiple of the wrap; the smallest distance that
// still lands on sector 0 is the wrap itself. 0 when the evidence fits no wrap.
uint64_t Prober::WrapOf(const std::vector<Alias>& aliases, bool& confirmed) {
    uint64_t wrap = 0;
    for (const Alias& a : aliases) {
        wrap = std::gcd(wrap, a.address > a.tagOf ? a.address - a.tagOf : a.tagOf - a.address);
    }
    confirmed = wrap > 0 && wrap < claimed_ && LandsOnZero(wrap);
    if (!confirmed) return 0;
    for (bool smaller = true; smaller && !Ending();) {
        smaller = false;
        for (uint64_t f : PrimeFactors(wrap)) {
            if (LandsOnZero(wrap / f)) {
                wrap /= f;
                smaller = true;
                break;
            }
        }
    }
    return wrap;
}

// Between a place that holds data and a later one that loses it: the first
// sector that loses it.
uint64_t Prober::FirstLost(uint64_t good, uint64_t lost) {
    while (lost - good > 1 && !Ending()) {
        const uint64_t mid = good + (lost - good) / 2;
        (Holds(mid) ? good : lost) = mid;
    }
    return lost;
}

ProbeResult Prober::Run() {
    const auto start = std::chrono::steady_clock::now();
    claimed_ = device_.Sectors();
    granule_ = ProbeGranule(claimed_);
    result_.claimedSectors = claimed_;
    result_.granuleSectors = granule_;
    result_.realSectors = claimed_;
    if (claimed_ == 0) {
        result_.status = TN_ERR_CAPACITY;
        return result_;
    }
    const std::vector<uint64_t> places = Places();
    std::vector<Sector> originals(places.size());
    std::vector<bool> saved(places.size(), false);
    // Everything is read before anything is written, so each place's saved
    // sector is what was there before the probe.
    for (size_t i = 0; i < places.size(); ++i) {
        saved[i] = device_.Read(places[i], 1, originals[i].data()) == TN_OK;
    }
    if (!saved[0]) result_.status = TN_ERR_OLD_READ;
    std::vector<SavedSector> first;
    for (size_t i = 0; i < places.size(); ++i) {
        if (saved[i]) first.push_back({places[i], originals[i]});
    }
    if (result_.status == TN_OK) Keep(first);
    for (size_t i = 0; i < places.size() && result_.status == TN_OK && !StopAsked(); ++i) {
        if (!saved[i]) continue;
        journal_.push_back({places[i], originals[i]});
        const uint32_t status = WriteTag(places[i], 0);
        if (i == 0 && status != TN_OK) result_.status = status;
    }
    if (result_.status == TN_OK && !StopAsked()) {
        std::vector<Alias> aliases;
        // Lost: no tag at all came back (an aliased place still shows one).
        std::vector<bool> lost(places.size(), true);
        for (size_t i = 0; i < places.size(); ++i) {
            const Seen seen = saved[i] ? ReadTag(places[i], 0) : Seen{};
            lost[i] = !seen.tagOf;
            if (seen.tagOf && *seen.tagOf != places[i]) aliases.push_back({places[i], *seen.tagOf});
        }
        // A drive that no longer answers at all has gone away: that is no
        // answer, not a drive that holds nothing.
        Sector zero;
        if (device_.Read(0, 1, zero.data()) != TN_OK) result_.status = TN_ERR_OLD_READ;
        ScanFirstGranule(aliases);
        // A loss that runs to the end is a smaller drive; a lost place with
        // places holding data after it is a defect.
        size_t tail = places.size();
        while (tail > 0 && lost[tail - 1]) --tail;
        bool confirmed = false;
        result_.wrapSectors = aliases.empty() ? 0 : WrapOf(aliases, confirmed);
        uint64_t real = claimed_;
        bool exact = true;
        if (tail < places.size()) {
            real = tail == 0 ? 0 : FirstLost(places[tail - 1], places[tail]);
        }
        if (confirmed) {
            real = std::min(real, result_.wrapSectors);
        } else if (!aliases.empty()) {
            // Aliases that fit no wrap: the lowest place known to share its flash.
            for (const Alias& a : aliases) real = std::min(real, std::max(a.address, a.tagOf));
            exact = false;
        }
        for (size_t i = 0; i < places.size() && places[i] < real; ++i) {
            if (lost[i]) result_.badPlaces.push_back(places[i]);
        }
        if (result_.status == TN_OK) {
            result_.realSectors = real;
            result_.exact = exact && !StopAsked();
            result_.counterfeit = real < claimed_;
        }
    }
    result_.interrupted = StopAsked();
    result_.sectorsWritten = written_;
    WriteBack(places, originals, saved);
    result_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result_;
}

// Undoes the writes newest first, then checks the probed places against what
// they held before the probe.
void Prober::WriteBack(const std::vector<uint64_t>& places, const std::vector<Sector>& originals,
                       const std::vector<bool>& saved) {
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
        if (device_.Write(it->address, 1, it->data.data()) != TN_OK) {
            result_.notRestored.push_back(it->address);
        }
    }
    Sector now;
    for (size_t i = 0; i < places.size(); ++i) {
        if (!saved[i]) continue;
        if (device_.Read(places[i], 1, now.data()) != TN_OK || now != originals[i]) {
            result_.notRestored.push_back(places[i]);
        }
    }
    std::sort(result_.notRestored.begin(), result_.notRestored.end());
    result_.notRestored.erase(std::unique(result_.notRestored.begin(), result_.notRestored.end()),
                              result_.notRestored.end());
    if (result_.notRestored.empty() && options_.undo != nullptr) options_.undo->Finished();
}

}  // namespace

uint64_t ProbeGranule(uint64_t claimed) {
    const uint64_t wanted = (claimed + kProbePlaces - 1) / kProbePlaces;
    uint64_t granule = kProbeMinGranule;
    while (granule < wanted) granule *= 2;
    return granule;
}

ProbeResult Probe(SectorDevice& device, const ProbeOptions& options) {
    Prober prober(device, options);
    return prober.Run();
}

}  // namespace mendal
