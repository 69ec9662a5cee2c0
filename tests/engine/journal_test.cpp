// Recovery journals on the virtual host: what is saved comes back, a damaged
// file is refused, the drive's identity finds its own journal, and only a
// journal is ever removed.
#include <gtest/gtest.h>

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

// Saves, loads, finds, lists and removes recovery journals through the exported calls, on a
// simulated host that keeps them in its own folder. Each test creates that host first, because the
// journal calls act on it. SampleJournal makes records that share one identity for a given chip
// and differ by serial, and Save returns the path that the later calls work with. The last test
// goes to the drive instead and checks that its identity survives an erase.
TN_JOURNAL SampleJournal(uint32_t chipId, uint8_t serial) {
    TN_JOURNAL j{};
    j.Identity.dwChipVer = chipId;
    for (int i = 0; i < TN_FLASH_ID_BYTES; ++i) j.Identity.abFlashIds[i] = static_cast<uint8_t>(i);
    j.Identity.abGeoFactor[0] = 4;
    j.Identity.dwBlkSectors = 256;
    // A higher serial also means a later save: serial 2 is stamped 1700000002, one second after
    // serial 1.
    j.qwSavedAt = 1700000000ull + serial;
    j.Info.dwChipVer = chipId;
    j.Info.LLFParam.dwCapacity = 262144;
    std::memset(j.Info.LLFParam.abParamSector, 0x5A, 512);
    // This fill is what tells two drives of one model apart. The save time can't do it, since
    // saving again with a later time keeps the same path.
    std::memset(j.Info.UBlk.abSector, serial, 512);
    std::snprintf(j.Info.szCodeBankVer, sizeof j.Info.szCodeBankVer, "P350A02");
    return j;
}

std::string Save(const TN_JOURNAL& j) {
    char path[512] = {};
    // A non-fatal check, because the fatal kind can't be used in a function that returns a value.
    EXPECT_EQ(Trennic_SaveJournal(&j, path, sizeof path), 0u);
    return path;
}

TEST(Journal, SavedJournalLoadsBackWithoutTheHandleInsideTheHostFolder) {
    TempHost host({Drive('E')});
    TN_JOURNAL j = SampleJournal(0x28060100, 7);
    // An arbitrary value that must not come back: a stored handle would mean nothing in a later
    // session, so loading yields the invalid one.
    j.Info.hDevice = reinterpret_cast<TN_HANDLE>(0x1234);
    const std::string path = Save(j);
    EXPECT_EQ(path.rfind(host.Dir(), 0), 0u) << "a virtual host keeps its own journals: " << path;

    TN_JOURNAL back{};
    ASSERT_EQ(Trennic_LoadJournal(path.c_str(), &back), 0u);
    EXPECT_EQ(std::memcmp(&back.Identity, &j.Identity, sizeof j.Identity), 0);
    EXPECT_EQ(uint64_t{back.qwSavedAt}, uint64_t{j.qwSavedAt});
    const TN_HANDLE handle = back.Info.hDevice;  // packed: copied out
    EXPECT_EQ(handle, TN_INVALID_HANDLE_VALUE);
    // The comparison skips the handle, which works only while hDevice is the first field of the
    // record.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&back.Info) + sizeof(TN_HANDLE),
                          reinterpret_cast<const uint8_t*>(&j.Info) + sizeof(TN_HANDLE),
                          sizeof j.Info - sizeof(TN_HANDLE)),
              0);
    // Saved again: replaced in place, no temporary left beside it.
    j.qwSavedAt += 60;
    EXPECT_EQ(Save(j), path);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
        static_cast<void>(e);
        ++entries;
    }
    // Counts everything in the folder, so a leftover temporary file or a second journal would both
    // show up.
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
    // Flips the lowest bit of one byte well inside the file; a single changed bit must be enough
    // for refusal.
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
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before it is loaded.
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << c.content;
        TN_JOURNAL j{};
        EXPECT_EQ(Trennic_LoadJournal(damaged.c_str(), &j), c.status);
        EXPECT_EQ(Trennic_RemoveJournal(damaged.c_str()), c.status) << "only journals are removed";
        EXPECT_TRUE(fs::exists(damaged));
    }
    TN_JOURNAL j{};
    // A file that can't be opened has its own status, distinct from that of a damaged one.
    EXPECT_EQ(Trennic_LoadJournal((host.Dir() + "/none").c_str(), &j),
              uint32_t{TN_ERR_JOURNAL_READ});
}

TEST(Journal, IdentityFindsTheNewestOfItsOwnJournals) {
    TempHost host({Drive('E')});
    const TN_JOURNAL older = SampleJournal(0x28060100, 1);
    const TN_JOURNAL newer = SampleJournal(0x28060100, 2);  // a second drive of the same model
    TN_JOURNAL other = SampleJournal(0x28060100, 3);
    // One changed flash ID byte, 0x00 to 0xFF, makes this another drive, so the search below
    // counts two matches and not three.
    other.Identity.abFlashIds[0] ^= 0xFF;
    const std::string a = Save(older);
    const std::string b = Save(newer);
    Save(other);
    EXPECT_NE(a, b) << "one journal per drive, not per model";

    char found[512] = {};
    uint32_t matches = 0;
    ASSERT_EQ(Trennic_FindJournal(&older.Identity, found, sizeof found, &matches), 0u);
    EXPECT_EQ(matches, 2u);
    EXPECT_EQ(found, b);

    TN_DRIVE_IDENTITY unknown = older.Identity;
    // The block size is part of the identity too: 512 in place of 256 matches nothing, and the
    // count is set back to 0.
    unknown.dwBlkSectors = 512;
    EXPECT_EQ(Trennic_FindJournal(&unknown, found, sizeof found, &matches),
              uint32_t{TN_ERR_JOURNAL_NONE});
    EXPECT_EQ(matches, 0u);

    uint32_t count = 0;
    // With no buffer the call only reports how many journals there are, and the one with the
    // foreign identity counts here.
    ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &count), 0u);
    EXPECT_EQ(count, 3u);
    char small[8];
    EXPECT_EQ(Trennic_ListJournals(small, sizeof small, &count), uint32_t{TN_ERR_BUFFER_TOO_SMALL});
    // With the newest gone, the search must fall back to the older journal of the same identity.
    ASSERT_EQ(Trennic_RemoveJournal(b.c_str()), 0u);
    ASSERT_EQ(Trennic_FindJournal(&older.Identity, found, sizeof found, &matches), 0u);
    EXPECT_EQ(found, a);
    EXPECT_EQ(matches, 1u);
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
        // Wipes what the parameter read depends on. The change is saved, and the state goes out of
        // scope, before the host is set up again.
        state->EraseSystemArea();
        for (int i = 0; i < 256; ++i) state->ReservedSector(static_cast<uint8_t>(i)).fill(0xFF);
        TempHost::SaveState(*state);
    }
    TN_CloseUSBDevice(h);
    host.Reinstall();
    h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    // The ordinary parameter read now fails on the signature, while the identity can still be
    // read, so a journal can be found for an erased drive.
    EXPECT_EQ(Trennic_GetLLFParam(h, &param, &chip), uint32_t{TN_ERR_SIGNATURE});
    TN_DRIVE_IDENTITY after{};
    ASSERT_EQ(Trennic_ReadDriveIdentity(h, &after), 0u);
    // Both structures start zeroed, so the whole of each can be compared byte by byte.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    TN_CloseUSBDevice(h);
}

}  // namespace
