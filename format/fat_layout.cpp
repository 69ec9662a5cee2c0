#include "format/fat_layout.h"

namespace trennic::format {
namespace {

// Everything the start search needs about one candidate file system.
struct Shape {
    FatType type;
    uint32_t s;             // sectors per cluster
    uint32_t step;          // a: the start is a multiple of it
    uint32_t rootSectors;   // d: root directory (FAT12/16) or one cluster (FAT32)
    uint32_t perFatSector;  // e: sectors one FAT sector covers
};

struct Start {
    uint32_t start = 0;
    uint32_t fatSectors = 0;
    uint32_t clusters = 0;
};

constexpr uint32_t kLastStart = 65535;

int64_t Mod64(int64_t v) {
    return ((v % 64) + 64) % 64;
}

// Whether a start and FAT size give a volume every FAT reader accepts: the
// FAT has an entry for each cluster plus the two reserved ones, and the
// cluster count is one that names the same FAT type the boot sector claims.
std::optional<uint32_t> SoundClusters(uint64_t total, const Shape& sh, uint64_t start,
                                      uint64_t fat) {
    const int64_t data = static_cast<int64_t>(total) - static_cast<int64_t>(start) -
                         kReservedSectors - 2 * static_cast<int64_t>(fat) -
                         (sh.type == FatType::Fat32 ? 0 : kFat1xRootSectors);
    if (data < static_cast<int64_t>(sh.s)) return std::nullopt;
    const uint64_t clusters = static_cast<uint64_t>(data) / sh.s;
    uint64_t entries = 0;
    switch (sh.type) {
        case FatType::Fat12:
            entries = fat * kSectorBytes * 2 / 3;
            if (clusters > kFat12MaxClusters || fat > 0xFFFF) return std::nullopt;
            break;
        case FatType::Fat16:
            entries = fat * kSectorBytes / 2;
            if (clusters <= kFat12MaxClusters || clusters > kFat16MaxClusters || fat > 0xFFFF) {
                return std::nullopt;
            }
            break;
        case FatType::Fat32:
            entries = fat * kSectorBytes / 4;
            if (clusters <= kFat16MaxClusters || clusters > kFat32MaxClusters) return std::nullopt;
            break;
    }
    if (clusters + 2 > entries) return std::nullopt;
    return static_cast<uint32_t>(clusters);
}

// The partition-start search. The plain pass is the alignment rule as it
// stands, keeping only starts that give a sound volume. Where it finds none
// (with 64-sector FAT32 clusters most capacities have no start at which the
// computed FAT size aligns the data area), the grown pass lets the FAT take
// up to 31 spare sectors so that the data area aligns at the first step.
std::optional<Start> SearchStart(uint32_t total, const Shape& sh, bool olderRule, bool grow) {
    const int64_t t = total;
    for (int64_t j = sh.step; j <= kLastStart; j += sh.step) {
        const int64_t rest = t - j - kReservedSectors;
        if (rest <= 0) break;
        const int64_t computed = rest / (static_cast<int64_t>(sh.perFatSector) + 2) + 1;
        const int64_t lastFat = grow ? computed + 31 : computed;
        for (int64_t f = computed; f <= lastFat; ++f) {
            if (Mod64(sh.rootSectors + 2 * f + j - 32) != 0) continue;
            if (olderRule && !grow) {
                const int64_t covered = t - 2 * f - j - kReservedSectors;
                if (covered <= 0) continue;
                const int64_t needed = (covered + sh.perFatSector - 1) / sh.perFatSector;
                if (needed != f) continue;
            }
            if (auto clusters =
                    SoundClusters(total, sh, static_cast<uint64_t>(j), static_cast<uint64_t>(f))) {
                return Start{static_cast<uint32_t>(j), static_cast<uint32_t>(f), *clusters};
            }
        }
    }
    return std::nullopt;
}

std::optional<Start> FindStart(uint32_t total, const Shape& sh, bool olderRule) {
    if (auto found = SearchStart(total, sh, olderRule, false)) return found;
    return SearchStart(total, sh, olderRule, true);
}

uint32_t CeilDiv(uint64_t a, uint64_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

}  // namespace

FatRules RulesFor(uint32_t enableFixups, uint8_t updateCodeBank, uint32_t oldCodeBank) {
    FatRules r;
    r.fixups = enableFixups != 0;
    r.olderRule = enableFixups == 0 || (updateCodeBank == 0 && oldCodeBank != 0);
    return r;
}

std::optional<FatLayout> PlanFatLayout(uint32_t totalSectors, int choice, const FatRules& rules) {
    if (totalSectors == 0) return std::nullopt;
    const uint64_t mib = uint64_t{totalSectors} / 2048;
    const uint32_t fat1xCluster = Fat1xClusterSectors(mib);
    const uint32_t fat32Cluster = Fat32ClusterSectors(mib, rules.fixups);

    bool fat32 = false;
    switch (choice) {
        case kChooseFat32:
            if (fat32Cluster == 0) return std::nullopt;
            fat32 = true;
            break;
        case kChooseFat1x:
            if (fat1xCluster == 0) return std::nullopt;
            break;
        case kChooseFat32ElseFat1x:
            if (fat32Cluster != 0) {
                fat32 = true;
            } else if (fat1xCluster == 0) {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
    }

    std::optional<Start> found;
    Shape sh{};
    if (fat32) {
        // Halving the cluster only happens where the table's size leaves too
        // few clusters for FAT32 (just above 512 MiB with 16-sector clusters).
        for (uint32_t s = fat32Cluster; s >= 1 && !found; s /= 2) {
            sh = Shape{FatType::Fat32, s, s, s, s * 128};
            found = FindStart(totalSectors, sh, rules.olderRule);
        }
    } else {
        // An estimate at the top of a band that FAT16 cannot count moves to
        // the next cluster size, as long as there is one.
        uint32_t s = fat1xCluster;
        uint32_t estimate = CeilDiv(totalSectors, s);
        while (estimate > kFat16MaxClusters && s < kLargestClusterSectors) {
            s *= 2;
            estimate = CeilDiv(totalSectors, s);
        }
        if (estimate > kFat16MaxClusters) return std::nullopt;
        const FatType type = estimate <= kFat12MaxClusters ? FatType::Fat12 : FatType::Fat16;
        uint32_t step = fat32Cluster != 0 ? fat32Cluster : 255;
        if (rules.fixups && step > 8) step = 8;
        sh = Shape{type, s, step, kFat1xRootSectors, s * 256};
        found = FindStart(totalSectors, sh, rules.olderRule);
    }
    if (!found) return std::nullopt;

    FatLayout l;
    l.type = sh.type;
    l.totalSectors = totalSectors;
    l.sectorsPerCluster = sh.s;
    l.partitionStart = found->start;
    l.fatSectors = found->fatSectors;
    l.clusters = found->clusters;
    l.geometry = GeometryFor(mib);

    PartitionEntry entry;
    entry.firstSector = l.partitionStart;
    entry.sectorCount = l.PartitionSectors();
    entry.type = PartitionTypeFor(l.type, entry.sectorCount);
    entry.geometry = l.geometry;
    l.mbr = BuildMbr(entry);

    BootFields f;
    f.type = l.type;
    f.sectorsPerCluster = l.sectorsPerCluster;
    f.fatSectors = l.fatSectors;
    f.totalSectors = l.PartitionSectors();
    f.hiddenSectors = l.partitionStart;
    f.geometry = l.geometry;
    l.bootSector = BuildBootSector(f);
    return l;
}

void SetVolumeLabel(FatLayout& layout, const char* label) {
    SetBootSectorLabel(layout.bootSector, layout.type, label);
}

}  // namespace trennic::format
