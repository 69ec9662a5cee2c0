// A virtual host keeps to its own folder: no state file, LUN image or export
// goes through a symbolic link or lands on the host's own files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/sim.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// Replaces `inside` (a file of the host) by a link to `target`, keeping
// the file's bytes at the target when `keepBytes` (a live link).
void LinkAway(const fs::path& inside, const fs::path& target, bool keepBytes) {
    if (keepBytes) {
        fs::copy_file(inside, target, fs::copy_options::overwrite_existing);
    }
    fs::remove(inside);
    fs::create_symlink(target, inside);
}

TEST(SimLinks, StateFilesAndImagesAreNotReachedThroughLinks) {
    struct Case {
        const char* file;  // below the drive folder
        bool live;         // the link points at a copy of the real file
    } cases[] = {
        {"state/lun0.img", false},
        {"state/lun0.img", true},
        {"state/registers.bin", true},
        {"state/system.bin", true},
        {"state/firmware.json", true},
        {"drive.json", true},
        {"state", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.live ? " (live)" : " (dangling)"));
        TempHost host({Drive('E', 0x28060100, 1000)});
        const fs::path drive = fs::path(host.Dir()) / "drive-E";
        const fs::path outside = fs::path(host.Dir()).parent_path() / "outside";
        if (std::string(c.file) == "state") {
            fs::rename(drive / "state", outside);
            fs::create_symlink(outside, drive / "state");
        } else {
            LinkAway(drive / c.file, outside, c.live);
        }
        const auto before = c.live ? fs::last_write_time(outside) : fs::file_time_type{};
        const auto sizeBefore = c.live && fs::is_regular_file(outside) ? fs::file_size(outside) : 0;
        host.Reinstall();
        // The drive is refused as a whole: nothing of it answers.
        EXPECT_EQ(OpenLetter('E'), platform::kInvalidHandle);
        auto state = sim::DriveState::Open(host.Dir(), "drive-E");
        ASSERT_FALSE(state.value.has_value());
        EXPECT_NE(state.error->Describe().find("symbolic link"), std::string::npos)
            << state.error->Describe();
        if (!c.live) {
            EXPECT_FALSE(fs::exists(outside)) << "the dangling link's target was made";
        } else if (fs::is_regular_file(outside)) {
            EXPECT_EQ(fs::last_write_time(outside), before);
            EXPECT_EQ(fs::file_size(outside), sizeBefore);
        }
        fs::remove_all(outside);
    }
}

}  // namespace
}  // namespace trennic::testing
