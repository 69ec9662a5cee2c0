// What the recovery tests share: the demo code bank, one run, and the
// checks of the volume a run leaves.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/recovery.h"
#include "tests/frontend/recording_report.h"
#include "tests/support/sim_fixture.h"

namespace mendal::testing {

using trennic::testing::TempHost;

// Gives the recovery tests one way to start a run on the demo data and one way to judge the volume
// it leaves. Recover passes the options, such as those from DemoCodeBank, to RunRecovery and
// returns its outcome. ExpectCleanVolume takes the image of the first LUN; CheckFat reads its
// partition table, has CopySparseRange cut out the first partition, and runs fsck.fat on that
// copy.
inline const std::vector<std::string> kClosingLines = {"磁碟修復更新精靈執行完畢!!",
                                                       "隨身碟目前為最佳狀態 , 感謝你的使用!!"};

inline std::string SourceDir() {
    const char* dir = std::getenv("TRENNIC_SOURCE_DIR");
    return dir ? dir : ".";
}

inline mendal::RecoveryOptions DemoCodeBank() {
    mendal::RecoveryOptions options;
    options.codeBankRoot = SourceDir() + "/data";
    return options;
}

// Each run gets its own done flag. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
inline RecoveryOutcome Recover(RecordingReport& report, const mendal::RecoveryOptions& options) {
    std::atomic<int> done{0};
    RecoveryOutcome out = mendal::RunRecovery(report, done, options);
    EXPECT_EQ(done.load(), 1) << "the done flag is set on every path";
    return out;
}

// The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would overflow an
// int. Bytes 00 08 00 00 give 2048.
inline uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// Copies bytes [offset, offset + length) of a sparse file, skipping its holes.
inline bool CopySparseRange(const std::string& from, const std::string& to, off_t offset,
                            off_t length) {
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The copy gets its full length at once, so the ranges skipped below read as zeros without
    // being written.
    bool ok = in >= 0 && out >= 0 && ::ftruncate(out, length) == 0;
    std::vector<char> buffer(1 << 20);
    for (off_t pos = offset; ok && pos < offset + length;) {
        // Finds the next data at or after pos. A negative result also comes when only a hole is
        // left, and the copy then counts as complete.
        const off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0 || data >= offset + length) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > offset + length) hole = offset + length;
        for (off_t at = data; ok && at < hole;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(hole - at, buffer.size()));
            const ssize_t got = ::pread(in, buffer.data(), n, at);
            ok = got > 0 && ::pwrite(out, buffer.data(), got, at - offset) == got;
            at += got > 0 ? got : 0;
        }
        pos = hole;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

// fsck.fat -n on the first partition of a LUN image; returns its output.
inline std::string CheckFat(const std::string& image, int& exitCode) {
    std::ifstream in(image, std::ios::binary);
    uint8_t mbr[512] = {};
    in.read(reinterpret_cast<char*>(mbr), sizeof mbr);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    // The partition table starts at byte 446; an entry holds its first sector at +8 and its sector
    // count at +12.
    const uint32_t start = Le32(mbr + 446 + 8);
    const uint32_t count = Le32(mbr + 446 + 12);
    EXPECT_GT(count, 0u) << "the first partition entry is empty";
    const std::string part = image + ".part";
    const std::string out = image + ".fsck";
    // Widened before the multiplication: 0x800000 sectors of 512 bytes are 4 GiB, which would wrap
    // to 0 in 32 bits.
    if (!CopySparseRange(image, part, off_t{start} * 512, off_t{count} * 512)) {
        exitCode = -1;
        return "cannot copy the partition";
    }
    const std::string cmd = "fsck.fat -n '" + part + "' >'" + out + "' 2>&1";
    exitCode = std::system(cmd.c_str());
    std::ifstream text(out);
    return std::string(std::istreambuf_iterator<char>(text), {});
}

// fsck.fat finds nothing wrong on drive-E's first LUN.
inline void ExpectCleanVolume(TempHost& host) {
    auto state = host.State("drive-E");
    ASSERT_TRUE(state);
    int rc = -1;
    const std::string fsck = CheckFat(state->LunImagePath(0), rc);
    EXPECT_EQ(rc, 0) << fsck;
}

}  // namespace mendal::testing
