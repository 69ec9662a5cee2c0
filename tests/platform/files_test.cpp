/*
 * Checks that Windows-style paths and search patterns find the right entries on a case-sensitive
 * Linux file system. A fixture builds a small tree in a temporary folder and makes it the current
 * directory, so relative paths in the tests start there. Tables of inputs then go through path
 * resolution and pattern search, and the last test covers existence checks and whole-file reads.
 * Expected paths carry the spelling on disk, not the spelling asked for.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/platform/fixtures.h"

namespace trennic::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;
namespace fs = std::filesystem;

// A code bank and a catalogue in a fresh current directory.
class FilesTree : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& r = dir_.path();
        WriteFile(r / "CodeBank/7350/CBVer.ini", "[Ver]\n");
        WriteFile(r / "CodeBank/7350/Erase.HEX", ":00000001FF\n");
        WriteFile(r / "CodeBank/7390/CBVer.ini", "x");
        WriteFile(r / "FlashList/a.txt", "A");
        WriteFile(r / "FlashList/b.TXT", "B");
        WriteFile(r / "FlashList/c.txt.bak", "C");
        WriteFile(r / "FlashList/.hidden.txt", "H");
        WriteFile(r / "noext", "N");
        // Two names that differ only in case: the exact one wins, else the
        // first in byte order.
        WriteFile(r / "Same/Case.ini", "upper");
        WriteFile(r / "Same/case.ini", "lower");
        // A folder link, so that a path through it can be shown to keep the link's name instead of
        // its target's.
        fs::create_directory_symlink(r / "CodeBank", r / "linked");
        // Comes last, once the tree is complete; the relative paths in the tests depend on it.
        ASSERT_EQ(::chdir(dir_.str().c_str()), 0);
    }
    std::string At(const std::string& rel) const { return dir_.str() + "/" + rel; }
    TempDir dir_;
};

TEST_F(FilesTree, ResolvesTheWindowsWay) {
    const std::string root = dir_.str();
    // In the fifth case "." is dropped, "7390\.." cancels out and the doubled backslash counts as
    // one. A trailing backslash is accepted after a folder but not after a file. "CASE.INI" has no
    // exact match, so Case.ini wins, as 'C' (0x43) sorts before 'c' (0x63).
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"CodeBank\\7350\\CBVer.ini", At("CodeBank/7350/CBVer.ini")},
        {"codebank\\7350\\cbver.INI", At("CodeBank/7350/CBVer.ini")},
        {root + "\\CodeBank\\7350\\CBVer.ini", At("CodeBank/7350/CBVer.ini")},
        {root + "/CODEBANK/7350\\erase.hex", At("CodeBank/7350/Erase.HEX")},
        {".\\CodeBank\\.\\7390\\..\\7350\\\\CBVer.ini", At("CodeBank/7350/CBVer.ini")},
        {"Nowhere\\..\\CodeBank", At("CodeBank")},  // ".." is taken from the text
        {"CodeBank\\7350\\", At("CodeBank/7350")},
        {"LINKED\\7350\\CBVer.ini", At("linked/7350/CBVer.ini")},
        {"Same\\case.ini", At("Same/case.ini")},
        {"Same\\Case.ini", At("Same/Case.ini")},
        {"Same\\CASE.INI", At("Same/Case.ini")},
        {"CodeBank\\7350\\CBVer.ini\\", std::nullopt},
        {"CodeBank\\7350\\CBVer.ini\\x", std::nullopt},
        {"CodeBank\\7351\\CBVer.ini", std::nullopt},
        {"CodeBank\\*", std::nullopt},  // no wildcards outside a search
        {"", std::nullopt},
    };
    for (const auto& [kitPath, expected] : cases) {
        EXPECT_EQ(files::Resolve(kitPath), expected) << kitPath;
    }
}

TEST_F(FilesTree, FindFilesMatchesTheLastPartOnly) {
    using Names = std::vector<std::string>;
    // Results are bare names in byte order, which puts ".hidden.txt" first. A pattern has to cover
    // the whole name, so "*.txt" leaves out c.txt.bak, yet "noext.*" matches a name without a dot.
    // A wildcard in a middle part finds nothing.
    const std::pair<std::string, Names> cases[] = {
        {"FlashList\\*.txt", {".hidden.txt", "a.txt", "b.TXT"}},
        {"flashlist\\?.TXT", {"a.txt", "b.TXT"}},
        {"FlashList\\*", {".hidden.txt", "a.txt", "b.TXT", "c.txt.bak"}},
        {"FlashList\\*.*", {".hidden.txt", "a.txt", "b.TXT", "c.txt.bak"}},
        {"FlashList\\*t*.b?k", {"c.txt.bak"}},
        {"noext.*", {"noext"}},
        {"FLASHLIST\\A.TXT", {"a.txt"}},
        {dir_.str() + "\\CodeBank\\*", {"7350", "7390"}},
        {"CodeBank\\*\\CBVer.ini", {}},
        {"Missing\\*.txt", {}},
        {"FlashList\\*.csv", {}},
        {"FlashList\\", {}},
        {"noext\\*", {}},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(files::FindFiles(pattern), expected) << pattern;
    }
}

TEST_F(FilesTree, ExistenceAndWholeFileReads) {
    EXPECT_TRUE(files::FileExists("codebank\\7350\\CBVER.INI"));
    EXPECT_FALSE(files::FileExists("CodeBank\\7350"));
    EXPECT_FALSE(files::FileExists("CodeBank\\7350\\none.ini"));
    EXPECT_TRUE(files::DirectoryExists("CODEBANK\\7390"));
    EXPECT_FALSE(files::DirectoryExists("noext"));

    const auto bytes = files::ReadWholeFile("CodeBank\\7350\\cbver.ini");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "[Ver]\n");
    const auto empty = (dir_.path() / "empty");
    WriteFile(empty, "");
    // An empty file gives a present but empty result, unlike a folder or a missing file, which
    // give none.
    ASSERT_TRUE(files::ReadWholeFile("EMPTY").has_value());
    EXPECT_TRUE(files::ReadWholeFile("EMPTY")->empty());
    EXPECT_FALSE(files::ReadWholeFile("CodeBank").has_value());
    EXPECT_FALSE(files::ReadWholeFile("missing.bin").has_value());

    // Equal as text because TempDir stores its canonical path, even where the temporary folder is
    // reached through a link.
    EXPECT_EQ(files::CurrentDirectory(), dir_.str());
}

}  // namespace
}  // namespace trennic::platform
