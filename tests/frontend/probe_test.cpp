// The capacity probe against drives with less flash than they claim, drives
// with defects, and drives that fail halfway: the size it finds, and the
// data it leaves behind.
#include "frontend/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>

#include <filesystem>
#include <fstream>

#include "frontend/probe_undo.h"
#include "memory_drive.h"

namespace {

using mendal::Probe;
using mendal::ProbeGranule;
using mendal::ProbeResult;
using mendal::testing::MemoryDrive;

// A GiB is 2^21 sectors of 512 bytes, so this is 134217728 sectors; sizes and addresses in these
// tests are counted in sectors, not bytes.
constexpr uint64_t k64GiB = uint64_t{64} << 21;  // sectors

// One drive that claims more than it holds. The past field picks what happens to addresses at or
// beyond the real size. The name becomes the suffix of the generated test name, where gtest takes
// only letters, digits and underscores.
struct Counterfeit {
    const char* name;
    uint64_t claimed;
    uint64_t real;
    MemoryDrive::Past past;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counterfeit; without it a failing case would be printed as raw bytes.
void PrintTo(const Counterfeit& c, std::ostream* os) {
    *os << c.name;
}

class ProbeFindsRealSize : public ::testing::TestWithParam<Counterfeit> {};

TEST_P(ProbeFindsRealSize, ToTheSectorAndLeavesTheDataAsItWas) {
    const Counterfeit& c = GetParam();
    MemoryDrive drive(c.claimed);
    drive.Real(c.real, c.past);
    const ProbeResult r = Probe(drive);
    EXPECT_EQ(r.status, TN_OK);
    EXPECT_TRUE(r.counterfeit);
    EXPECT_EQ(r.claimedSectors, c.claimed);
    EXPECT_EQ(r.realSectors, c.real);
    EXPECT_TRUE(r.exact);
    // Only a wrapping drive has a wrap length, and it equals the real size; for a drive that drops
    // writes the probe must report 0.
    EXPECT_EQ(r.wrapSectors, c.past == MemoryDrive::Past::Wrap ? c.real : 0);
    EXPECT_TRUE(r.badPlaces.empty());
    EXPECT_TRUE(r.notRestored.empty());
    EXPECT_TRUE(drive.Changed().empty());
    // A probe, not a pass: a few sectors per place, whatever the claim.
    EXPECT_LT(drive.sectorsWritten, 3 * mendal::kProbePlaces);
}

// The sizes sit on and off the 65536-sector granule of a 64 GiB claim. 37748737 is 576 granules
// plus one sector, 777 ends inside the first granule, and 3 * 5 * 7 * 65536 + 2 * 4096 is 105
// granules plus 8192 sectors. A search that stopped at granule precision would miss these.
INSTANTIATE_TEST_SUITE_P(
    Drives, ProbeFindsRealSize,
    ::testing::Values(Counterfeit{"Half", k64GiB, k64GiB / 2, MemoryDrive::Past::Wrap},
                      Counterfeit{"Eighth", k64GiB, k64GiB / 8, MemoryDrive::Past::Wrap},
                      Counterfeit{"Sixteenth", k64GiB, k64GiB / 16, MemoryDrive::Past::Wrap},
                      Counterfeit{"Odd", k64GiB, 37748737, MemoryDrive::Past::Wrap},
                      Counterfeit{"OddNearTheClaim", k64GiB, k64GiB - 1001,
                                  MemoryDrive::Past::Wrap},
                      Counterfeit{"LastSectorOnly", k64GiB, k64GiB - 1, MemoryDrive::Past::Wrap},
                      Counterfeit{"SmallerThanAGranule", k64GiB, 777, MemoryDrive::Past::Wrap},
                      Counterfeit{"EvenNotAPowerOfTwo", k64GiB, 3 * 5 * 7 * 65536 + 2 * 4096,
                                  MemoryDrive::Past::Wrap},
                      Counterfeit{"DropsEighth", k64GiB, k64GiB / 8, MemoryDrive::Past::Drop},
                      Counterfeit{"DropsOdd", k64GiB, 37748737, MemoryDrive::Past::Drop},
                      Counterfeit{"SmallDriveWraps", 1000000, 300001, MemoryDrive::Past::Wrap}),
    [](const auto& param) { return std::string(param.param.name); });

// Covers the false alarm: from a single sector up to 64 GiB, an honest drive must come back with
// its full claim as the real size and its data unchanged.
TEST(Probe, HealthyDrivesAreSaidToBeSo) {
    for (uint64_t claimed : {uint64_t{1}, uint64_t{1000}, uint64_t{4194304}, k64GiB}) {
        MemoryDrive drive(claimed);
        const ProbeResult r = Probe(drive);
        EXPECT_EQ(r.status, TN_OK) << claimed;
        EXPECT_FALSE(r.counterfeit) << claimed;
        EXPECT_EQ(r.realSectors, claimed);
        EXPECT_TRUE(drive.Changed().empty()) << claimed;
    }
}

// 64 GiB is exactly 2048 granules of 65536 sectors. One sector more no longer fits in 2048, so the
// granule doubles to 131072 instead of growing by a little. Tiny drives get the minimum granule.
TEST(Probe, GranuleKeepsThePlacesFewAndIsAPowerOfTwo) {
    EXPECT_EQ(ProbeGranule(1), mendal::kProbeMinGranule);
    EXPECT_EQ(ProbeGranule(k64GiB), 65536u);  // 32 MiB
    EXPECT_EQ(ProbeGranule(k64GiB + 1), 131072u);
}

// A defect below the end is a bad place, not a smaller drive.
TEST(Probe, DefectAtAPlaceIsNotASmallerDrive) {
    const uint64_t claimed = 4194304;  // 2 GiB
    const uint64_t granule = ProbeGranule(claimed);
    MemoryDrive drive(claimed);
    // Two different defects, each one sector long and placed exactly on a multiple of the granule
    // so that the probe touches it: one refuses to be read, the other returns wrong data.
    drive.ReadsFail(10 * granule, 1).ReadsWrong(20 * granule, 1);
    const ProbeResult r = Probe(drive);
    EXPECT_FALSE(r.counterfeit);
    EXPECT_EQ(r.realSectors, claimed);
    // Both kinds of defect are listed, in ascending order, while the size stays the full claim.
    EXPECT_EQ(r.badPlaces, (std::vector<uint64_t>{10 * granule, 20 * granule}));
    // The place that reads back changed cannot be given its own data again;
    // the probe says so rather than claim it did.
    EXPECT_EQ(r.notRestored, (std::vector<uint64_t>{20 * granule}));
}

// The check runs one way: each sector left changed must be named, but a named sector may turn out
// to be unchanged. The status stays TN_OK because the size was found before the writes began to
// fail.
TEST(Probe, SectorsThatCannotBeWrittenBackAreNamed) {
    MemoryDrive drive(4194304);
    drive.WritesFailFrom(mendal::kProbePlaces + 100);  // read-only once the probe is done
    const ProbeResult r = Probe(drive);
    EXPECT_EQ(r.status, TN_OK);
    // Makes sure the write fault really struck; with an empty list and an unchanged drive the loop
    // below would pass without testing anything.
    ASSERT_FALSE(r.notRestored.empty());
    for (uint64_t s : drive.Changed()) {
        // binary_search needs ascending input, so this also relies on notRestored being sorted.
        EXPECT_TRUE(std::binary_search(r.notRestored.begin(), r.notRestored.end(), s)) << s;
    }
}

TEST(Probe, StopsWhenAskedWithTheDataWrittenBack) {
    MemoryDrive drive(k64GiB);
    drive.Real(k64GiB / 8);
    // The flag is up before the probe starts, so the outcome does not depend on timing between
    // threads.
    std::atomic<int> stop{1};
    mendal::ProbeOptions options;
    options.stopRequested = &stop;
    const ProbeResult r = Probe(drive, options);
    EXPECT_TRUE(r.interrupted);
    // An interrupted probe must not present its size as exact, even though the drive really is a
    // counterfeit.
    EXPECT_FALSE(r.exact);
    EXPECT_TRUE(drive.Changed().empty());
}

// A drive that fails here gets an error and no verdict, and the probe must give up before its
// first write.
TEST(Probe, NoAnswerWhenSectorZeroCannotBeRead) {
    MemoryDrive drive(4194304);
    drive.ReadsFail(0, 1);
    const ProbeResult r = Probe(drive);
    EXPECT_NE(r.status, TN_OK);
    EXPECT_FALSE(r.counterfeit);
    EXPECT_EQ(drive.writeCalls, 0u);
}

// A probe cut short by the drive going away leaves its undo file, and the
// data goes back from it once the drive is back; a finished probe leaves none.
TEST(ProbeUndo, CutShortProbeGivesTheDataBackFromItsFile) {
    const std::string path = ::testing::TempDir() + "probe-undo-test.undo";
    // A file left by an earlier aborted run would disturb this one. The finished pass comes first
    // and must leave no file, so the cut-short pass can create its own at the same path.
    std::filesystem::remove(path);
    for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "cut short" : "finished");
        MemoryDrive drive(k64GiB);
        drive.Real(k64GiB / 8);
        if (cutShort) drive.GoneAfter(2049 + 1500);  // in the middle of the first writes
        std::string why;
        auto undo = mendal::ProbeUndoFile::Create(path, {"\\\\.\\E:", k64GiB}, why);
        ASSERT_TRUE(undo) << why;
        mendal::ProbeOptions options;
        options.undo = undo.get();
        const ProbeResult r = Probe(drive, options);
        // options.undo points at this object, so it has to live until Probe returns. It is
        // destroyed before the file is examined, so what follows rests only on what is on disk.
        undo.reset();
        if (!cutShort) {
            EXPECT_TRUE(r.notRestored.empty());
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        EXPECT_FALSE(r.notRestored.empty());
        EXPECT_NE(r.status, TN_OK) << "a drive gone is no answer";
        EXPECT_FALSE(r.counterfeit);
        // The drive must really hold foreign data at this point, or giving it back below would
        // prove nothing.
        ASSERT_FALSE(drive.Changed().empty());
        mendal::UndoContents contents;
        ASSERT_TRUE(mendal::ReadUndoFile(path, contents, why)) << why;
        EXPECT_EQ(contents.header.claimedSectors, k64GiB);
        EXPECT_EQ(contents.header.devicePath, "\\\\.\\E:");
        // The drive has to answer again before GiveBack writes to it; an empty result from
        // GiveBack means that no sector was left over.
        drive.Back();
        EXPECT_TRUE(mendal::GiveBack(contents, drive).empty());
        EXPECT_TRUE(drive.Changed().empty());
        std::filesystem::remove(path);
    }
}

// Binary mode keeps Windows from translating line ends, which would shift the offsets used below.
// A file that cannot be opened reads as an empty string.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole file. The temporary stream is flushed and closed at the end of the statement,
// so the next reader sees all the bytes.
void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An undo file proves itself: a changed byte anywhere in it refuses the
// whole file with its name (nothing is given back), and what a cut leaves
// at its end is left out and counted, never taken.
TEST(ProbeUndo, DamagedFileIsRefusedAndACutOneSaysWhatItLeftOut) {
    const std::string path = ::testing::TempDir() + "probe-undo-damage.undo";
    // On-disk sizes in bytes. Each Keep call appends its entries and then one seal, so the two
    // calls below give header, two entries, seal, one entry, seal.
    constexpr size_t kHeader = 40, kEntry = 528, kSeal = 16;
    std::filesystem::remove(path);
    {
        // This scope destroys the undo object without a finished probe, so the file stays on disk
        // for the checks that follow.
        std::string why;
        auto undo = mendal::ProbeUndoFile::Create(path, {"\\\\.\\E:", 4096}, why);
        ASSERT_TRUE(undo) << why;
        std::vector<mendal::SavedSector> batch(2);
        batch[0].address = 0;
        batch[0].data.fill(0x11);
        batch[1].address = 256;
        batch[1].data.fill(0x22);
        ASSERT_TRUE(undo->Keep(batch));
        // Keeps the first element with its 0x11 data and changes only its address, making a second
        // batch of one entry.
        batch.resize(1);
        batch[0].address = 512;
        ASSERT_TRUE(undo->Keep(batch));
    }
    const std::string sound = Bytes(path);
    // 40 + 3 * 528 + 2 * 16 = 1656 bytes. The offsets below hold only for this layout, so a
    // changed format stops the test here.
    ASSERT_EQ(sound.size(), kHeader + 3 * kEntry + 2 * kSeal);
    const size_t second = kHeader + kEntry;  // the entry for sector 256
    struct Damage {
        const char* name;
        size_t at;
        const char* why;
    };
    // An entry starts with its tag, and its address begins 4 bytes in. The last case hits the
    // first byte of entry 3 at offset 1112, and the expected message places the damage after entry
    // 2 instead of naming entry 3.
    const Damage damages[] = {
        {"header", 9, "header does not match its checksum"},
        {"address bit of entry 2", second + 4 + 1, "entry 2 does not match its checksum"},
        {"data byte of entry 2", second + 100, "entry 2 does not match its checksum"},
        {"first seal", kHeader + 2 * kEntry + 12, "seal after entry 2"},
        {"tag of entry 3", kHeader + 2 * kEntry + kSeal, "damaged after entry 2"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string bytes = sound;
        // Flipping one bit always changes the byte, whatever it held; each case starts from a
        // fresh copy of the sound file.
        bytes[d.at] = static_cast<char>(bytes[d.at] ^ 0x01);
        Put(path, bytes);
        mendal::UndoContents contents;
        std::string why;
        EXPECT_FALSE(mendal::ReadUndoFile(path, contents, why));
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_NE(why.find(d.why), std::string::npos) << why;
        EXPECT_NE(why.find("nothing was written"), std::string::npos) << why;
    }
    // What a file of the given size must yield: sectors accepted, whole entries with no seal after
    // them, and bytes ignored at the end.
    struct Cut {
        size_t size;
        size_t sectors;
        uint64_t unsealed;
        uint64_t leftOut;
    };
    const size_t whole = sound.size();
    // Only entries followed by their seal count. At 1640 bytes entry 3 is whole but unsealed, so 2
    // sectors remain and 528 bytes are left out. At 1540 it is partial, so it is not counted as
    // unsealed and 428 bytes are left out. At 575 even entry 1 lacks its seal, which leaves no
    // sectors and 535 bytes out.
    const Cut cuts[] = {
        {whole, 3, 0, 0},
        {whole - kSeal, 2, 1, kEntry},              // the last seal never written
        {whole - kSeal - 100, 2, 0, kEntry - 100},  // cut inside the last entry
        {kHeader + kEntry + 7, 0, 1, kEntry + 7},   // cut before the first seal
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.size);
        Put(path, sound.substr(0, c.size));
        mendal::UndoContents contents;
        std::string why;
        // Unlike damage, a cut is not an error: the read succeeds even when no sector can be
        // taken.
        ASSERT_TRUE(mendal::ReadUndoFile(path, contents, why)) << why;
        EXPECT_TRUE(contents.checksums);
        ASSERT_EQ(contents.sectors.size(), c.sectors);
        EXPECT_EQ(contents.unsealedEntries, c.unsealed);
        EXPECT_EQ(contents.leftOutBytes, c.leftOut);
        if (c.sectors >= 2) {
            EXPECT_EQ(contents.sectors[1].address, 256u);
        }
    }
    std::filesystem::remove(path);
}

// A file of the first format is still given back, said to be unchecked.
TEST(ProbeUndo, FileOfTheFirstFormatIsReadAndSaidUnchecked) {
    const std::string path = ::testing::TempDir() + "probe-undo-old.undo";
    // The old layout built by hand: 8 bytes of magic, a little-endian sector count, the device
    // path padded with zeros to 16 bytes, then entries of an 8-byte address and 512 data bytes,
    // with no checksums. Lengths are passed explicitly because a plain literal would end at its
    // first zero byte.
    std::string bytes = "MDLUNDO1";
    bytes += std::string("\x00\x10\x00\x00\x00\x00\x00\x00", 8);  // 4096 sectors
    bytes += std::string("\\\\.\\E:", 6) + std::string(10, '\0');
    bytes += std::string("\x07\x00\x00\x00\x00\x00\x00\x00", 8) + std::string(512, 'x');
    // Three bytes of an entry that was never completed; they must be counted in leftOutBytes and
    // not become a second sector.
    bytes += "cut";
    Put(path, bytes);
    mendal::UndoContents contents;
    std::string why;
    ASSERT_TRUE(mendal::ReadUndoFile(path, contents, why)) << why;
    EXPECT_FALSE(contents.checksums);
    EXPECT_EQ(contents.header.devicePath, "\\\\.\\E:");
    EXPECT_EQ(contents.header.claimedSectors, 4096u);
    ASSERT_EQ(contents.sectors.size(), 1u);
    EXPECT_EQ(contents.sectors[0].address, 7u);
    EXPECT_EQ(contents.leftOutBytes, 3u);
    std::filesystem::remove(path);
}

// Stands for an undo store that cannot save anything, such as one on a full disk.
struct RefusingUndo : mendal::ProbeUndo {
    bool Keep(const std::vector<mendal::SavedSector>&) override { return false; }
    void Finished() override {}
};

// Saving comes before writing: when Keep refuses, the probe must end with the journal error, give
// no verdict and send the drive no write at all.
TEST(ProbeUndo, NothingIsWrittenThatCannotBeKept) {
    MemoryDrive drive(4194304);
    RefusingUndo undo;
    mendal::ProbeOptions options;
    options.undo = &undo;
    const ProbeResult r = Probe(drive, options);
    EXPECT_EQ(r.status, TN_ERR_JOURNAL_WRITE);
    EXPECT_FALSE(r.counterfeit);
    EXPECT_EQ(drive.writeCalls, 0u);
}

}  // namespace
