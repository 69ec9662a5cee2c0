// A factory-fresh drive: its files, and what a very large one costs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/bytes.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// Checks what a newly made drive holds on disk and that its files stay small however large the
// drive is. DiskBytes adds up the blocks really allocated under a folder, which for sparse files
// is far less than their length. The large-drive test compares that sum with a limit before and
// after commands touch the far ends, then does the same for an export. The other tests look at the
// initial files and at changes made directly to the drive state between commands.
uint64_t DiskBytes(const fs::path& dir) {
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        // st_blocks counts units of 512 bytes whatever the block size of the file system. lstat
        // counts a link itself, not the file it points to.
        if (::lstat(entry.path().c_str(), &st) == 0) bytes += uint64_t(st.st_blocks) * 512;
    }
    return bytes;
}

TEST(Factory, LargestDriveIsSparseAndWorksAtBothEnds) {
    constexpr uint64_t kLargest = 0xFFFFFFFFull;  // 2 TiB less one sector
    TempHost host({Drive('E', 0x28060100, kLargest)});
    EXPECT_LT(DiskBytes(host.Dir()), 50ull << 20);
    auto state = host.State("drive-E");
    struct stat st {};
    ASSERT_EQ(::stat(state->LunImagePath(0).c_str(), &st), 0);
    // The length is the full size of the drive even though hardly any blocks are allocated.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kLargest * 512);

    const auto h = OpenLetter('E');
    // READ CAPACITY answers with the number of the last sector, not the count, in big-endian
    // order: 0xFFFFFFFF sectors give 0xFFFFFFFE.
    EXPECT_EQ(GetBe32(SendRaw(h, {0x25}, Direction::In, 8).data.data()), 0xFFFFFFFEu);
    std::vector<uint8_t> data(512, 0xC3);
    // Bytes 2 to 5 hold the sector number, high byte first, so this writes the last sector of the
    // drive.
    ASSERT_TRUE(SendRaw(h, {0xD8, 0x08, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1}, Direction::Out, 512, data)
                    .delivered);
    EXPECT_EQ(SendRaw(h, {0xD8, 0x07, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1}, Direction::In, 512).data,
              data);
    // One sector further is past the end, and the command must fail instead of wrapping or growing
    // the image.
    EXPECT_FALSE(
        SendRaw(h, {0xD8, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1}, Direction::In, 512).delivered);
    // The system area's last sector and page header, far out, stay sparse too.
    ASSERT_TRUE(SendRaw(h, {0xC3, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 1}, Direction::Out, 512, data)
                    .delivered);
    EXPECT_EQ(SendRaw(h, {0xC4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1}, Direction::In, 512).data,
              data);
    // 0x3FFFFFFF is 0xFFFFFFFF divided by four, the page of the sector just written. Byte 2 of an
    // untouched header reads 0xFF, so 0x00 shows that the write reached it.
    EXPECT_EQ(SendRaw(h, {0xCE, 0, 0x3F, 0xFF, 0xFF, 0xFF}, Direction::In, 512).data[2], 0x00);
    EXPECT_LT(DiskBytes(host.Dir()), 50ull << 20);

    // The export keeps the holes: only what was written takes space.
    const std::string out = host.Dir() + "/export.img";
    auto exported = sim::ExportLun(host.Dir(), 'e', 0, out);
    ASSERT_TRUE(exported) << exported.error->Describe();
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kLargest * 512);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 1ull << 20);
    std::vector<uint8_t> back(512);
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The offset is close to 2 TiB and does not fit in 32 bits, hence fseeko with off_t.
    ASSERT_EQ(::fseeko(f, static_cast<off_t>((kLargest - 1) * 512), SEEK_SET), 0);
    ASSERT_EQ(std::fread(back.data(), 1, 512, f), 512u);
    std::fclose(f);
    EXPECT_EQ(back, data);
}

TEST(Factory, FreshDriveFilesAndDefaults) {
    TempHost host({Drive('E', 0x16030801, 2048)});
    auto state = host.State("drive-E");
    const auto& desc = state->Description();
    EXPECT_EQ(desc.name, "drive-E");
    // With no serial given, it begins with the chip id as eight hexadecimal digits.
    EXPECT_EQ(desc.serial.substr(0, 8), "16030801");
    EXPECT_EQ(desc.rebootAbsentMs, 3000u);
    // Nothing in the image yet; the system area outside what the firmware
    // parts fill reads as erased flash.
    std::vector<uint8_t> sector(512);
    // A fresh LUN reads as zeros, unlike the system area below, which reads as 0xFF.
    state->ReadLun(0, 0, 1, sector.data());
    EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
    state->ReadSystemSectors(0x00F00000, 1, sector.data());
    EXPECT_EQ(sector, std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(state->PageHeader(0x00F00000)[2], 0xFF);
    for (const char* file : {"drive.json", "state/registers.bin", "state/reserved.bin",
                             "state/lun0.img", "state/firmware.json"}) {
        EXPECT_TRUE(fs::exists(fs::path(host.Dir()) / "drive-E" / file)) << file;
    }
    EXPECT_EQ(fs::file_size(fs::path(host.Dir()) / "drive-E/state/registers.bin"), 65536u);
    // Room for 256 sectors, 131072 bytes.
    EXPECT_EQ(fs::file_size(fs::path(host.Dir()) / "drive-E/state/reserved.bin"), 256u * 512);
}

TEST(Factory, StateChangesOutsideTheCommandPathAreSeenByTheDrive) {
    TempHost host({Drive('E')});
    const auto h = OpenLetter('E');
    // Read first so that the test can store a different value without knowing what the factory put
    // there.
    const uint8_t before = SendRaw(h, {0xD4, 0, 0, 0, 0, 200}, Direction::In, 512).data[0];
    {
        auto state = host.State("drive-E");
        state->ReservedSector(200)[0] = static_cast<uint8_t>(before + 1);
        state->Registers()[0x0100] = 0x42;
        state->Firmware()["note"] = "set by a test";
        // The changes are made on the state object in memory; saving puts them where the next
        // command can find them.
        TempHost::SaveState(*state);
    }
    EXPECT_EQ(SendRaw(h, {0xD4, 0, 0, 0, 0, 200}, Direction::In, 512).data[0], before + 1);
    EXPECT_EQ(SendRaw(h, {0xC0, 0, 0x01, 0x00}, Direction::In, 512).data[0], 0x42);
    // Opens the state once more, so the note must have been stored and must have outlived the two
    // commands in between.
    EXPECT_EQ(host.State("drive-E")->Firmware()["note"], "set by a test");
}

}  // namespace
}  // namespace trennic::testing
