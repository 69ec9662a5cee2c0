// The journal a stopped run keeps, through the tool: `journal list|show|remove`
// and `recover --journal FILE` for a journal that is not where the tool looks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/frontend/recovery_support.h"
#include "trennic.h"

namespace {

namespace fs = std::filesystem;
using mendal::RecoveryOutcome;
using mendal::testing::DemoCodeBank;
using mendal::testing::Event;
using mendal::testing::RecordingReport;
using mendal::testing::Recover;
using mendal::testing::SourceDir;
using trennic::testing::Drive;
using trennic::testing::TempHost;

// A file that cannot be opened reads as an empty string, so a check for some text in it fails with
// nothing to show.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one run of the tool left behind; status is -1 when it did not exit normally.
struct Result {
    int status;
    std::string out, err;
};

// Runs the tool through the shell and waits for it. The arguments are pasted in as they are, so
// callers put single quotes around paths. Both output files are reused by the next call on the
// same host, which is why their text is copied into the result. Standard input is /dev/null, so a
// question from the tool cannot hang the test.
Result Tool(const TempHost& host, const std::string& args) {
    const std::string out = host.Dir() + "/../tool.out";
    const std::string err = host.Dir() + "/../tool.err";
    const std::string cmd = std::string("'") + TRENNIC_CLI_PATH + "' --sim '" + host.Dir() + "' " +
                            args + " </dev/null >'" + out + "' 2>'" + err + "'";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadText(out), ReadText(err)};
}

// A run on the installed host asked to stop once the drive is erased: the
// drive needs its journal.
std::string StopAfterTheErase() {
    // The recovery runs in this process and gets the address of this flag. The report callback
    // sets it on the line that announces the erase, and the recovery then stops as Interrupted and
    // leaves its journal path in the outcome. There is no host parameter: with two hosts in a
    // test, each call must come while its own host is the installed one.
    std::atomic<int> stop{0};
    mendal::RecoveryOptions options = DemoCodeBank();
    options.stopRequested = &stop;
    RecordingReport report;
    report.onEvent = [&](const Event& e) {
        if (e.kind == Event::Line && e.text == "Erase UFD Successfully!!") stop = 1;
    };
    const RecoveryOutcome out = Recover(report, options);
    EXPECT_TRUE(out.interrupted);
    EXPECT_EQ(out.stoppedAt, mendal::RecoveryStep::Interrupted);
    EXPECT_FALSE(out.journalPath.empty());
    return out.journalPath;
}

TEST(CliJournal, ListShowAndRecoverFromAJournalKeptElsewhere) {
    TempHost host({Drive('E', 0x28060100, 262144)});
    const std::string journal = StopAfterTheErase();
    ASSERT_TRUE(fs::exists(journal));

    Result r = Tool(host, "journal list");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(journal), std::string::npos) << r.out;
    r = Tool(host, "journal show '" + journal + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("chip 0x28060100"), std::string::npos) << r.out;
    // The file offered here belongs to the source tree, so the refusal is checked both by the
    // status and by the file still being there.
    r = Tool(host, "journal remove '" + SourceDir() + "/data/CodeBank/7350/CBVer.ini'");
    EXPECT_NE(r.status, 0) << "a file that is not a journal is never removed";
    EXPECT_TRUE(fs::exists(SourceDir() + "/data/CodeBank/7350/CBVer.ini"));

    // Moved away, the journal is not found: the run says so and stops.
    const std::string moved = host.Dir() + "/../kept.journal";
    // After the rename the drive is still erased but its journal is out of the tool's folder, so a
    // plain recover has nothing to resume from and ends with status 1.
    fs::rename(journal, moved);
    const std::string codeBank = "--codebank '" + SourceDir() + "/data'";
    r = Tool(host, "recover --yes " + codeBank);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be recovered automatically"), std::string::npos) << r.err;
    r = Tool(host, "journal list");
    EXPECT_NE(r.out.find("no recovery journals under"), std::string::npos) << r.out;

    // Named, it finishes the drive.
    r = Tool(host, "--json recover --yes " + codeBank + " --journal '" + moved + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"resumed\":true"), std::string::npos) << r.out;
    // The tool worked on the host from another process, so the host is installed again before this
    // process inspects the drive.
    host.Reinstall();
    mendal::testing::ExpectCleanVolume(host);
    // Starts at a value other than 0, so the zero below can only come from the call.
    uint32_t left = 9;
    ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &left), 0u);
    EXPECT_EQ(left, 0u) << "the run's own journal is removed once the drive is whole";
    EXPECT_TRUE(fs::exists(moved)) << "a file the user named is the user's";
}

TEST(CliJournal, JournalOfAnotherDriveIsRefused) {
    // The two drives have different chips, 0x28060100 and 0x16030801, which makes the first one's
    // journal foreign to the second.
    TempHost other({Drive('E', 0x28060100, 262144)});
    const std::string journal = StopAfterTheErase();
    const std::string kept = other.Dir() + "/../other.journal";
    // Copied out now, before the second host is set up, and named on the command line later.
    fs::copy_file(journal, kept);

    TempHost host({Drive('E', 0x16030801, 262144)});
    StopAfterTheErase();
    char dir[512] = {};
    ASSERT_EQ(Trennic_GetJournalDir(dir, sizeof dir), 0u);
    // The second drive was stopped after its erase too and has a journal of its own. With that
    // folder gone, the copied journal is the only one the tool is offered.
    fs::remove_all(dir);
    const Result r =
        Tool(host, "recover --yes --codebank '" + SourceDir() + "/data' --journal '" + kept + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("belongs to another drive"), std::string::npos) << r.err;
}

// A 2 GiB file among the journals is named for what it is and never read;
// the drive's own journal still finishes it.
TEST(CliJournal, AHugeFileAmongTheJournalsIsNotRead) {
    TempHost host({Drive('E', 0x28060100, 262144)});
    const std::string journal = StopAfterTheErase();
    // Placed in the same folder as the real journal, so the listing comes across it.
    const std::string huge = fs::path(journal).parent_path() / "huge.journal";
    // The temporary stream closes at the end of the statement; resize_file needs the file to exist
    // already.
    std::ofstream(huge).put('x');
    // 2 << 30 is 2147483648, one more than a 32-bit int can hold, hence the 64-bit operand. The
    // listing must name exactly this size.
    fs::resize_file(huge, uint64_t{2} << 30);  // sparse

    Result r = Tool(host, "journal list");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2147483648 bytes, far more than any journal: not read"),
              std::string::npos)
        << r.out;
    r = Tool(host, "journal show '" + huge + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("far more than any journal"), std::string::npos) << r.err;
    // No journal is named here: the tool has to pass over the huge file and pick the real one by
    // itself.
    r = Tool(host, "--json recover --yes --codebank '" + SourceDir() + "/data'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"resumed\":true"), std::string::npos) << r.out;
}

}  // namespace
