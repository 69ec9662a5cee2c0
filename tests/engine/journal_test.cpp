// Recovery journals on the virtual host: what is saved comes back, a damaged
// or forged file is refused, a drive finds its own journal by its identity
// and its place (never a look-alike's), and only a journal is ever removed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace {

namespace fs = std::filesystem;
using trennic::testing::Drive;
using trennic::testing::TempHost;

// Saves, loads, searches and removes recovery journals in the folder of a temporary host, so that
// each test begins with no journals of its own. SampleJournal builds a journal whose parts agree
// with each other, and Save stores it and returns the path; a test then damages the file, alters
// one part or adds a look-alike, and checks the status. Loading checks the file itself,
// CheckJournal compares its content with a live drive, and the search uses the identity first and
// then the place.
TN_JOURNAL SampleJournal(uint32_t chipId, uint8_t serial) {
    TN_JOURNAL j{};
    j.Identity.dwChipVer = chipId;
    for (int i = 0; i < TN_FLASH_ID_BYTES; ++i) j.Identity.abFlashIds[i] = static_cast<uint8_t>(i);
    j.Identity.abGeoFactor[0] = 4;
    j.Identity.dwBlkSectors = 256;
    j.qwSavedAt = 1700000000ull + serial;
    j.Info.dwChipVer = chipId;
    j.Info.LLFParam.dwCapacity = 262144;
    std::memset(j.Info.LLFParam.abParamSector, 0x5A, 512);
    // The serial fills the whole sector, so two samples of one chip differ here although their
    // identities are equal. The first two bytes are replaced below.
    std::memset(j.Info.UBlk.abSector, serial, 512);
    // A settings sector of the kind the chip keeps, at its index.
    const bool family1603 = (chipId >> 16) == 0x1603;
    // The kind is 3 for 0x16030801, 6 for the other 0x1603 chips and 5 for the rest. The next byte
    // must be its complement, for instance 05 and FA, or CheckJournal refuses the journal.
    const uint8_t kind = family1603 ? (chipId == 0x16030801 ? 3 : 6) : 5;
    j.Info.UBlk.abSector[0] = kind;
    j.Info.UBlk.abSector[1] = static_cast<uint8_t>(kind ^ 0xFF);
    j.Info.bUBlkIndex = family1603 ? 16 : 1;
    std::snprintf(j.Info.szCodeBankVer, sizeof j.Info.szCodeBankVer, "P350A02");
    return j;
}

std::string Save(const TN_JOURNAL& j) {
    char path[512] = {};
    // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and cannot
    // stand in a function that returns one.
    EXPECT_EQ(Trennic_SaveJournal(&j, path, sizeof path), 0u);
    return path;
}

TEST(Journal, SavedJournalLoadsBackWithoutTheHandleInsideTheHostFolder) {
    TempHost host({Drive('E')});
    TN_JOURNAL j = SampleJournal(0x28060100, 7);
    // A handle means nothing in a later run, so a made-up one is stored to show that it does not
    // come back.
    j.Info.hDevice = reinterpret_cast<TN_HANDLE>(0x1234);
    const std::string path = Save(j);
    EXPECT_EQ(path.rfind(host.Dir(), 0), 0u) << "a virtual host keeps its own journals: " << path;

    TN_JOURNAL back{};
    ASSERT_EQ(Trennic_LoadJournal(path.c_str(), &back), 0u);
    EXPECT_EQ(std::memcmp(&back.Identity, &j.Identity, sizeof j.Identity), 0);
    EXPECT_EQ(uint64_t{back.qwSavedAt}, uint64_t{j.qwSavedAt});
    const TN_HANDLE handle = back.Info.hDevice;  // packed: copied out
    EXPECT_EQ(handle, TN_INVALID_HANDLE_VALUE);
    // Compares everything behind the handle, which is the first member and the one part that is
    // meant to differ.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&back.Info) + sizeof(TN_HANDLE),
                          reinterpret_cast<const uint8_t*>(&j.Info) + sizeof(TN_HANDLE),
                          sizeof j.Info - sizeof(TN_HANDLE)),
              0);
    // Saved again: replaced in place, no temporary left beside it.
    j.qwSavedAt += 60;
    // The path does not depend on the time of saving: a later save of the same journal replaces
    // the file.
    EXPECT_EQ(Save(j), path);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
        static_cast<void>(e);
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(Journal, DamagedFilesAreRefused) {
    TempHost host({Drive('E')});
    const std::string path = Save(SampleJournal(0x28060100, 7));
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* what;
        std::string content;
        uint32_t status;
    };
    std::string flipped = bytes;
    // A byte well inside the record, past the header, so that only the checksum can show the
    // change.
    flipped[2000] ^= 0x01;
    std::string badMagic = bytes;
    badMagic[0] = 'X';
    const Case cases[] = {
        {"one bit of the record", flipped, TN_ERR_JOURNAL_BROKEN},
        {"cut short", bytes.substr(0, bytes.size() - 10), TN_ERR_JOURNAL_BROKEN},
        {"another file", badMagic, TN_ERR_JOURNAL_BROKEN},
        {"empty", "", TN_ERR_JOURNAL_BROKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string damaged = host.Dir() + "/damaged.journal";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is loaded.
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << c.content;
        TN_JOURNAL j{};
        EXPECT_EQ(Trennic_LoadJournal(damaged.c_str(), &j), c.status);
        // Removal reads the file as a journal first and returns the same status as the load, so a
        // wrong path cannot delete some other file.
        EXPECT_EQ(Trennic_RemoveJournal(damaged.c_str()), c.status) << "only journals are removed";
        EXPECT_TRUE(fs::exists(damaged));
    }
    TN_JOURNAL j{};
    // A file that is not there has its own status, apart from one that was read and found broken.
    EXPECT_EQ(Trennic_LoadJournal((host.Dir() + "/none").c_str(), &j),
              uint32_t{TN_ERR_JOURNAL_READ});
}

// Identity alone cannot tell two erased drives of one model apart: the
// search names both instead of picking the newer.
TEST(Journal, IdentityAloneFindsOnlyAJournalWithoutLookAlikes) {
    TempHost host({Drive('E')});
    const TN_JOURNAL older = SampleJournal(0x28060100, 1);
    const TN_JOURNAL newer = SampleJournal(0x28060100, 2);  // a second drive of the same model
    TN_JOURNAL other = SampleJournal(0x28060100, 3);
    // One changed flash ID byte is enough to make this another drive, so the search below counts
    // two matches and not three.
    other.Identity.abFlashIds[0] ^= 0xFF;
    const std::string a = Save(older);
    const std::string b = Save(newer);
    Save(other);
    EXPECT_NE(a, b) << "one journal per drive, not per model";

    char found[512] = {};
    uint32_t matches = 0;
    EXPECT_EQ(Trennic_FindJournal(&older.Identity, found, sizeof found, &matches),
              uint32_t{TN_ERR_JOURNAL_AMBIGUOUS});
    EXPECT_EQ(matches, 2u);
    // This call names no path when the match is not unique. FindJournal2, used further down, lists
    // all the candidates instead.
    EXPECT_STREQ(found, "");

    TN_DRIVE_IDENTITY unknown = older.Identity;
    unknown.dwBlkSectors = 512;
    EXPECT_EQ(Trennic_FindJournal(&unknown, found, sizeof found, &matches),
              uint32_t{TN_ERR_JOURNAL_NONE});
    EXPECT_EQ(matches, 0u);

    uint32_t count = 0;
    // With no buffer and size 0 the call only counts, which is not an error. The 8-byte buffer
    // below is too small for a path and is reported.
    ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &count), 0u);
    EXPECT_EQ(count, 3u);
    char small[8];
    EXPECT_EQ(Trennic_ListJournals(small, sizeof small, &count), uint32_t{TN_ERR_BUFFER_TOO_SMALL});
    ASSERT_EQ(Trennic_RemoveJournal(b.c_str()), 0u);
    // With the look-alike gone, the same identity is unique and the search succeeds.
    ASSERT_EQ(Trennic_FindJournal(&older.Identity, found, sizeof found, &matches), 0u);
    EXPECT_EQ(found, a);
    EXPECT_EQ(matches, 1u);
}

TN_DRIVE_PLACE Place(const char* port, const char* disk) {
    TN_DRIVE_PLACE p{};
    // An empty string stands for a port or disk that is not known; the cases below use it for
    // both.
    std::snprintf(p.szPortPath, sizeof p.szPortPath, "%s", port);
    std::snprintf(p.szDiskPath, sizeof p.szDiskPath, "%s", disk);
    return p;
}

std::vector<std::string> Paths(const char* list) {
    std::vector<std::string> out;
    // The list is a run of terminated strings ended by an empty one: "a", "b", "" gives two paths.
    // They are sorted because the tests do not depend on the order of the search.
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) out.emplace_back(p);
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t Crc32(const std::string& bytes) {
    // The common reflected CRC-32, with all bits set at the start and inverted at the end. It has
    // to agree with the engine's own, or the file made below would be refused as broken.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same journal in the first file version, which kept no place.
void WriteWithoutPlace(const std::string& from, const std::string& to) {
    // Keeps the 14 header bytes and a body of 3737, which leaves out the place and the old
    // checksum.
    std::string bytes = ReadBytes(from).substr(0, 3751);
    bytes[9] = 1;  // version
    const uint32_t body = 3751 - 14;
    // The length is stored with its highest byte first: 3737 is 0x0E99, so bytes 10 to 13 become
    // 00 00 0E 99.
    for (int i = 0; i < 4; ++i) bytes[10 + i] = static_cast<char>(body >> (24 - 8 * i));
    // Taken only after the version and length are changed, since the checksum covers the header
    // too.
    const uint32_t crc = Crc32(bytes);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(crc >> (24 - 8 * i)));
    std::ofstream(to, std::ios::binary) << bytes;
}

// Two erased look-alikes with the same settings sector, each journal kept
// with its drive's place: the place picks one, or the search names both.
TEST(Journal, ThePlaceTellsLookAlikesApart) {
    TempHost host({Drive('E')});
    const TN_JOURNAL same = SampleJournal(0x28060100, 9);
    char path[512] = {};
    const TN_DRIVE_PLACE atA = Place("1-1.1", "/dev/sdb"), atB = Place("1-1.2", "/dev/sdc");
    ASSERT_EQ(Trennic_SaveJournal2(&same, &atA, path, sizeof path), 0u);
    const std::string a = path;
    ASSERT_EQ(Trennic_SaveJournal2(&same, &atB, path, sizeof path), 0u);
    const std::string b = path;
    // The two journals are identical, so only the place can keep their files apart.
    ASSERT_NE(a, b) << "the second drive's journal replaced the first's";

    TN_JOURNAL back{};
    TN_DRIVE_PLACE kept{};
    ASSERT_EQ(Trennic_LoadJournal2(b.c_str(), &back, &kept), 0u);
    EXPECT_STREQ(kept.szPortPath, "1-1.2");
    EXPECT_STREQ(kept.szDiskPath, "/dev/sdc");

    const std::vector<std::string> both = {std::min(a, b), std::max(a, b)};
    struct Case {
        const char* what;
        TN_DRIVE_PLACE now;
        uint32_t status;
        std::vector<std::string> found;
    };
    // The port goes before the disk name: the second case is at B's port but has A's old disk
    // name, and B is found. The disk decides only when no port is known.
    const std::vector<Case> cases = {
        {"A's port", Place("1-1.1", "/dev/sdx"), TN_OK, {a}},
        {"B's port", Place("1-1.2", "/dev/sdb"), TN_OK, {b}},
        {"no port, B's disk", Place("", "/dev/sdc"), TN_OK, {b}},
        {"a port neither was on", Place("1-1.3", "/dev/sdd"), TN_ERR_JOURNAL_AMBIGUOUS, both},
        {"nowhere known", Place("", ""), TN_ERR_JOURNAL_AMBIGUOUS, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char found[2048];
        // Filled with a visible byte, so that Paths can find the end of the list only if the call
        // wrote it.
        std::memset(found, 'x', sizeof found);
        uint32_t matches = 0;
        EXPECT_EQ(Trennic_FindJournal2(&same.Identity, &c.now, found, sizeof found, &matches),
                  c.status);
        // The count is of the journals whose identity fits. It stays 2 even when the place has
        // picked one of them.
        EXPECT_EQ(matches, 2u);
        EXPECT_EQ(Paths(found), c.found);
    }

    // A journal of the first version has no place; a drive at A's port takes A's.
    const std::string old = host.Dir() + "/state-home/journals/old.journal";
    WriteWithoutPlace(b, old);
    ASSERT_EQ(Trennic_RemoveJournal(b.c_str()), 0u);
    ASSERT_EQ(Trennic_LoadJournal2(old.c_str(), &back, &kept), 0u);
    // The variable still held B's port from the load above, so an empty string shows that the load
    // clears it.
    EXPECT_STREQ(kept.szPortPath, "");
    EXPECT_EQ(std::memcmp(&back.Identity, &same.Identity, sizeof same.Identity), 0);
    char found[2048] = {};
    const TN_DRIVE_PLACE here = Place("1-1.1", "/dev/sdb");
    // The count is optional and may be null. The journal at A's port is taken although the older
    // file fits the identity just as well.
    EXPECT_EQ(Trennic_FindJournal2(&same.Identity, &here, found, sizeof found, nullptr), 0u);
    EXPECT_EQ(Paths(found), std::vector<std::string>{a});
}

// A journal with a sound checksum is still refused for a drive it does not
// describe, and a search does not count it.
TEST(Journal, AJournalThatDoesNotFitTheLiveDriveIsRefused) {
    TempHost host({Drive('E')});
    const TN_JOURNAL good = SampleJournal(0x28060100, 4);
    struct Case {
        const char* what;
        void (*forge)(TN_JOURNAL&);
        uint32_t status;
    };
    // The first case changes nothing and shows that the sample passes; after it, a refusal comes
    // from the forged part.
    const Case cases[] = {
        {"as saved", [](TN_JOURNAL&) {}, TN_OK},
        {"record of another chip", [](TN_JOURNAL& j) { j.Info.dwChipVer = 0x16031109; },
         TN_ERR_JOURNAL_MISMATCH},
        {"settings sector of another kind", [](TN_JOURNAL& j) { j.Info.UBlk.abSector[0] = 6; },
         TN_ERR_JOURNAL_MISMATCH},
        {"kind without its complement", [](TN_JOURNAL& j) { j.Info.UBlk.abSector[1] = 0; },
         TN_ERR_JOURNAL_MISMATCH},
        {"settings sector at another index", [](TN_JOURNAL& j) { j.Info.bUBlkIndex = 16; },
         TN_ERR_JOURNAL_MISMATCH},
        {"another drive's identity", [](TN_JOURNAL& j) { j.Identity.abGeoFactor[0] ^= 1; },
         TN_ERR_JOURNAL_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TN_JOURNAL j = good;
        c.forge(j);
        // Saving does not compare the parts with each other, so the forged journal gets a right
        // checksum and reaches the check below.
        const std::string path = Save(j);
        TN_JOURNAL back{};
        ASSERT_EQ(Trennic_LoadJournal(path.c_str(), &back), 0u) << "the checksum is sound";
        EXPECT_EQ(Trennic_CheckJournal(&back, &good.Identity), c.status);
        uint32_t matches = 0;
        char found[512] = {};
        EXPECT_EQ(Trennic_FindJournal2(&good.Identity, nullptr, found, sizeof found, &matches),
                  c.status == TN_OK ? uint32_t{TN_OK} : uint32_t{TN_ERR_JOURNAL_NONE});
        // Clears the folder for the next case, whose search must see one journal only. A journal
        // that does not fit the drive can still be removed.
        ASSERT_EQ(Trennic_RemoveJournal(path.c_str()), 0u);
    }
}

// What a writer killed inside the save leaves goes at the next look, unless
// its writer still runs; a huge file is refused without being read; and a
// folder that cannot be made is named.
TEST(Journal, StaleCopiesHugeFilesAndAFolderThatCannotBeMade) {
    TempHost host({Drive('E')});
    char dir[512] = {};
    ASSERT_EQ(Trennic_GetJournalDir(dir, sizeof dir), 0u);
    const pid_t gone = ::fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it shares
    // with the test program.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    // Waiting for the child also frees its process entry, so its number no longer belongs to a
    // running process.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string stale = std::string(dir) + "/a.journal.tmp" + std::to_string(gone) + "-77";
    const std::string live =
        std::string(dir) + "/b.journal.tmp" + std::to_string(::getpid()) + "-8";
    // Carries the number of the dead process as well, but is not named like the copy of a journal,
    // so it has to stay.
    const std::string unrelated = std::string(dir) + "/notes.tmp" + std::to_string(gone) + "-1";
    for (const auto& f : {stale, live, unrelated}) std::ofstream(f) << "half";

    const std::string huge = std::string(dir) + "/huge.journal";
    {
        std::ofstream(huge).put('\0');
        // Two GiB in length; the resize needs an existing file, hence the single byte written
        // first.
        fs::resize_file(huge, uint64_t{2} << 30);  // sparse: costs nothing on the disk
    }
    const TN_JOURNAL j = SampleJournal(0x28060100, 5);
    // This save is the look that clears away the stale copy. The copy with this process's own
    // number stays, because that writer is still running.
    const std::string saved = Save(j);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(unrelated));

    TN_JOURNAL back{};
    EXPECT_EQ(Trennic_LoadJournal(huge.c_str(), &back), uint32_t{TN_ERR_JOURNAL_BROKEN});
    char found[512] = {};
    // The huge file in the same folder neither stops the search nor counts as a match.
    EXPECT_EQ(Trennic_FindJournal2(&j.Identity, nullptr, found, sizeof found, nullptr), 0u);
    EXPECT_EQ(found, saved);

    // The state folder is a file: nothing can be kept, and the folder is named.
    fs::remove_all(host.Dir() + "/state-home");
    // A file under the folder's name makes creating the folder fail for every user, which taking
    // away permissions would not do for root.
    std::ofstream(host.Dir() + "/state-home") << "not a folder";
    char named[512] = {};
    EXPECT_EQ(Trennic_GetJournalDir(named, sizeof named), uint32_t{TN_ERR_JOURNAL_DIR});
    // The path is filled in although the call fails, so that a message can name the folder.
    EXPECT_EQ(std::string(named), host.Dir() + "/state-home/journals");
}

TEST(Journal, IdentityReadAfterAnEraseIsTheOneReadBefore) {
    TempHost host({Drive('E', 0x16031109)});
    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    _SDeviceInfo_LLF_Param param{};
    uint32_t chip = 0;
    TN_DRIVE_IDENTITY before{};
    ASSERT_EQ(Trennic_GetLLFParamAndIdentity(h, &param, &chip, &before), 0u);
    EXPECT_EQ(uint32_t{before.dwChipVer}, 0x16031109u);
    EXPECT_NE(uint32_t{before.dwBlkSectors}, 0u);
    // The system area and the reserved sectors are gone, the controller's own memory is not.
    {
        auto state = host.State();
        state->EraseSystemArea();
        // Goes through all 256 reserved sectors, so no copy of the settings sector is left to read
        // the identity from.
        for (int i = 0; i < 256; ++i) state->ReservedSector(static_cast<uint8_t>(i)).fill(0xFF);
        TempHost::SaveState(*state);
    }
    // The old handle is closed before the drive is installed again, and a new one is opened on the
    // erased drive.
    TN_CloseUSBDevice(h);
    host.Reinstall();
    h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    // Shows that the erase took effect: the usual reader now fails on the signature, so the
    // identity has to be read without it.
    EXPECT_EQ(Trennic_GetLLFParam(h, &param, &chip), uint32_t{TN_ERR_SIGNATURE});
    TN_DRIVE_IDENTITY after{};
    ASSERT_EQ(Trennic_ReadDriveIdentity(h, &after), 0u);
    // Compares all the bytes; both structures start out zeroed, so no leftover bytes can differ by
    // chance.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    TN_CloseUSBDevice(h);
}

}  // namespace
