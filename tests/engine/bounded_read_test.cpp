// Code-bank files are read up to what their format can hold, never whole: a
// 2 GiB file in the code bank is refused after the first few MiB with a
// message, and an FDM header file gives only its header's length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/hex_image.h"
#include "engine_fixture.h"
#include "platform/host.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// A sparse file of `size` bytes starting with `start`: costs no disk space.
void MakeLarge(const fs::path& file, const std::string& start, uintmax_t size) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << start;
    fs::resize_file(file, size);
}

constexpr uintmax_t k2GiB = uintmax_t{2} << 30;

class BoundedReadTest : public EngineTest {
  protected:
    // A copy of the family's demo code bank to spoil.
    fs::path CopyBank() {
        const fs::path root = fs::path(host_->Dir()).parent_path() / "bank";
        fs::remove_all(root);
        fs::create_directories(root);
        fs::copy(SourceDir() + "/data/CodeBank/7350", root, fs::copy_options::recursive);
        return root;
    }
};

TEST_F(BoundedReadTest, FilesPastTheirFormatsSizeAreRefusedWithoutBeingReadWhole) {
    Make(0x28060100);
    ReadDrive();
    const fs::path bank = CopyBank();
    const fs::path version = bank / "P350A02";

    // The catalogue.
    const std::string ini = [&] {
        std::ifstream in(bank / "CBVer.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    MakeLarge(bank / "CBVer.ini", ini, k2GiB);
    EXPECT_EQ(Trennic_GetCodeBankFiles(&rec_, bank.string().c_str()),
              uint32_t{TN_ERR_FILE_TOO_LARGE});
    std::ofstream(bank / "CBVer.ini", std::ios::binary | std::ios::trunc) << ini;
    ASSERT_EQ(Trennic_GetCodeBankFiles(&rec_, bank.string().c_str()), 0u);

    // A HEX image: the loaders fail it, the preflight says why.
    const std::string hex = [&] {
        std::ifstream in(version / "LL0100.HEX", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    MakeLarge(version / "LL0100.HEX", hex, k2GiB);
    std::vector<uint8_t> image(21504, 0);
    EXPECT_EQ(engine::LoadHexImage((version / "LL0100.HEX").string(), image.data(), image.size()),
              0u);
    char problem[600] = {};
    EXPECT_EQ(Trennic_CheckCodeBankFiles(&rec_, problem, sizeof problem),
              uint32_t{TN_ERR_LLF_IMAGE});
    EXPECT_NE(std::string(problem).find("LL0100.HEX: larger than 4194304 bytes"), std::string::npos)
        << problem;
    // Just within the bound it is read (and refused only for what it holds).
    MakeLarge(version / "LL0100.HEX", hex, engine::kMaxHexFileBytes);
    EXPECT_EQ(Trennic_CheckCodeBankFiles(&rec_, problem, sizeof problem),
              uint32_t{TN_ERR_LLF_IMAGE});
    EXPECT_EQ(std::string(problem).find("larger than"), std::string::npos) << problem;
    std::ofstream(version / "LL0100.HEX", std::ios::binary | std::ios::trunc) << hex;

    // The FDM header: only its own length is read, whatever follows.
    const std::string header = [&] {
        std::ifstream in(version / "FH0100.BIN", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    MakeLarge(version / "FH0100.BIN", header, k2GiB);
    std::vector<uint8_t> head(2048, 0);
    ASSERT_TRUE(engine::ReadFdmHeader((version / "FH0100.BIN").string(), head.data(), head.size()));
    EXPECT_EQ(std::string(head.begin(), head.end()), header.substr(0, 2048));
}

TEST(BoundedFile, ReadsUpToTheLimitAndSaysWhenThereIsMore) {
    const fs::path file = fs::path(::testing::TempDir()) / "bounded-read.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "0123456789";
    struct Case {
        size_t limit;
        const char* bytes;
        bool truncated;
    };
    for (const Case& c : {Case{10, "0123456789", false}, Case{11, "0123456789", false},
                          Case{9, "012345678", true}, Case{0, "", true}}) {
        SCOPED_TRACE(c.limit);
        const auto read = platform::files::ReadFileBounded(file.string(), c.limit);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), c.bytes);
        EXPECT_EQ(read->truncated, c.truncated);
    }
    EXPECT_FALSE(platform::files::ReadFileBounded((file.string() + ".missing"), 10).has_value());
    fs::remove(file);
}

}  // namespace
}  // namespace trennic::testing
