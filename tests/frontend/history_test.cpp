// The history database: schema upgrades, the rows a run writes, the
// selections, writers in several processes, and the report page.
#include "frontend/history.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "frontend/history_report.h"

namespace mendal::history {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder and a database path inside it. Tests write and read
// through the Database class, and use a plain SQLite connection beside it to prepare old files or
// to check what really reached the disk.
class HistoryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/trennic-history-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The "state" folder is deliberately not created here: a test that starts with Open()
        // relies on Database::Open making the missing folder itself.
        path_ = (dir_ / "state" / "history.sqlite").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs `sql` on the file directly, as an older build or another tool would.
    void Raw(const std::string& sql) {
        // sqlite3_open creates a missing file but not a missing folder, and this may run before
        // any Database has been opened.
        fs::create_directories(fs::path(path_).parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        // The message is copied before it is freed, and the result is checked only after the
        // close, because a failing ASSERT returns from the function at once and would leave the
        // connection open.
        const std::string why = message != nullptr ? message : "";
        sqlite3_free(message);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why;
    }
    // Returns the first column of the first row, or -1 when the statement does not compile or
    // yields no row. It uses a connection of its own, so it sees only what has been committed.
    int64_t RawNumber(const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            value = sqlite3_column_int64(stmt, 0);
        }
        // Finalizing a null statement does nothing, so the path where the prepare failed needs no
        // branch of its own.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    }
    // Returns null after recording a failure, and does not end the test. Callers that go on to use
    // the result without their own check rely on the file being openable.
    std::unique_ptr<Database> Open() {
        std::string error;
        auto db = Database::Open(path_, error);
        EXPECT_NE(db, nullptr) << error;
        return db;
    }

    fs::path dir_;
    std::string path_;
};

// Only operation and serial vary; the other values are fixed, so a test can build the same start
// again and compare it with what was read back.
RunStart Start(const std::string& operation, const std::string& serial) {
    RunStart s;
    s.operation = operation;
    s.drive = "\\\\.\\E:";
    s.portPath = "1-2.3";
    s.before = {true, 0x28060100u, serial, "9b31105a01", 262144, "P350A02"};
    return s;
}

// The serial after the run is made from the result, for instance "AFTER-failed", so it never
// equals the serial before. The two steps are what later row counts are based on.
RunEnd End(const std::string& result) {
    RunEnd e;
    e.result = result;
    e.step = "Completed";
    e.after = {true, 0x28060100u, "AFTER-" + result, "9b31105a01", 262144, "P350A03"};
    e.codeBankVersion = "P350A03";
    e.steps = {{0.5, "first"}, {1.25, "second"}};
    return e;
}

TEST_F(HistoryFile, AnOlderSchemaIsBroughtUpAndKeepsItsRows) {
    // The first schema, as a build of that time left it, with one run in it.
    Raw("CREATE TABLE runs (id INTEGER PRIMARY KEY, operation TEXT NOT NULL, started_at INTEGER "
        "NOT NULL, ended_at INTEGER, duration REAL, drive TEXT, port_path TEXT, code_bank TEXT, "
        "code_bank_version TEXT, chip_id INTEGER, serial TEXT, identity_before TEXT, "
        "identity_after TEXT, result TEXT, status INTEGER, step TEXT, check_figures TEXT);"
        "INSERT INTO runs (operation, started_at, ended_at, duration, serial, identity_before, "
        "result) VALUES ('recover', 1000, 1010, 10, 'OLD1', '{\"read\":true,\"serial\":\"OLD1\"}',"
        " 'ok');"
        "PRAGMA user_version=1;");
    // Opening is what performs the upgrade: the file goes in at version 1, without a steps table,
    // and has to come out at kSchemaVersion with its row intact.
    auto db = Open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(RawNumber("PRAGMA user_version;"), kSchemaVersion);
    EXPECT_EQ(RawNumber("SELECT count(*) FROM sqlite_master WHERE name='runs_serial';"), 1);
    std::string error;
    // A filter with nothing set selects every run.
    auto rows = db->Query({}, error);
    ASSERT_EQ(rows.size(), 1u) << error;
    EXPECT_EQ(rows[0].start.before.serial, "OLD1");
    ASSERT_TRUE(rows[0].end);
    EXPECT_EQ(rows[0].end->result, "ok");
    // The upgraded file takes new runs with their steps.
    const int64_t id = db->Begin(Start("verify", "NEW1"), 2000);
    ASSERT_GT(id, 0) << db->LastError();
    ASSERT_TRUE(db->Finish(id, End("ok"), 2005, 5)) << db->LastError();
    // Both steps come from the run just finished; the run carried over from the old schema has
    // none.
    EXPECT_EQ(RawNumber("SELECT count(*) FROM steps;"), 2);
}

TEST_F(HistoryFile, AFileFromANewerBuildIsLeftAlone) {
    Raw("CREATE TABLE runs (id INTEGER PRIMARY KEY, future TEXT); PRAGMA user_version=9;");
    std::string error;
    // Version 9 is above what this build knows, so opening gives null and an error. The two counts
    // below show that neither the version nor the tables were touched by the attempt.
    EXPECT_EQ(Database::Open(path_, error), nullptr);
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_EQ(RawNumber("PRAGMA user_version;"), 9);
    EXPECT_EQ(RawNumber("SELECT count(*) FROM sqlite_master WHERE name='steps';"), 0);
}

TEST_F(HistoryFile, ANewFileIsInWalModeAtTheCurrentSchema) {
    // The Database is a temporary and is closed again at the end of this statement, so the checks
    // below look at the file and not at a live connection.
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(RawNumber("PRAGMA user_version;"), kSchemaVersion);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // WAL mode is stored in the database file itself, unlike other journal modes, so a fresh
    // connection that never asked for it still reports it.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(HistoryFile, ARunBegunAndNeverFinishedStaysUnfinished) {
    auto db = Open();
    const int64_t done = db->Begin(Start("recover", "S1"), 1000);
    ASSERT_TRUE(db->Finish(done, End("ok"), 1060, 60.5));
    const int64_t killed = db->Begin(Start("verify", "S2"), 1100);
    ASSERT_GT(killed, done);
    // Closes the database with the second run still open, as the end of the process would. The
    // rows are then read through a new connection, so nothing can come from memory.
    db.reset();

    std::string error;
    const auto rows = Open()->Query({}, error);
    ASSERT_EQ(rows.size(), 2u) << error;
    EXPECT_EQ(rows[0].id, killed);  // newest first
    // A run without an end is recognised by both the end time and the end record being absent;
    // there is no special result value in the row.
    EXPECT_FALSE(rows[0].endedAt);
    EXPECT_FALSE(rows[0].end);
    EXPECT_EQ(rows[0].start.before.serial, "S2");
    ASSERT_TRUE(rows[1].end);
    // Compares the whole identity against a freshly built one, so a field lost on the way into the
    // database or back would show.
    EXPECT_EQ(rows[1].start.before, Start("recover", "S1").before);
    EXPECT_EQ(rows[1].end->after, End("ok").after);
    EXPECT_EQ(rows[1].start.portPath, "1-2.3");
    EXPECT_DOUBLE_EQ(rows[1].durationSeconds, 60.5);
    ASSERT_EQ(rows[1].end->steps.size(), 2u);
    EXPECT_EQ(rows[1].end->steps[1].text, "second");
    EXPECT_DOUBLE_EQ(rows[1].end->steps[1].at, 1.25);
    EXPECT_FALSE(db && db->Finish(killed + 100, End("ok"), 1, 1));
}

TEST_F(HistoryFile, SelectionsByDateSerialResultAndCount) {
    auto db = Open();
    struct Made {
        int64_t started;
        const char* serial;
        const char* result;  // null: unfinished
    };
    const std::vector<Made> made = {{1000, "A", "ok"},
                                    {2000, "B", "failed"},
                                    {3000, "A", "faults"},
                                    {4000, "C", nullptr},
                                    {5000, "A", "ok"}};
    std::vector<int64_t> ids;
    for (const Made& m : made) {
        // The ids are collected in the order of the table above, so ids[i] is the run made from
        // made[i] in the checks below.
        ids.push_back(db->Begin(Start("recover", m.serial), m.started));
        if (m.result != nullptr) {
            ASSERT_TRUE(db->Finish(ids.back(), End(m.result), m.started + 9, 9));
        }
    }
    struct Case {
        const char* name;
        Filter filter;
        std::vector<int64_t> expected;
    };
    Filter since, serial, result, unfinished, limit, id, afterSerial;
    // The bound is inclusive: the run started at exactly 3000, ids[2], is expected in the
    // selection.
    since.since = 3000;
    serial.serial = "A";
    result.result = "ok";
    // No run was finished with this word as its result. It selects the runs that have no end, here
    // only the one with the null result.
    unfinished.result = "unfinished";
    limit.limit = 2;
    // Combined with the serial to show that the limit counts matching runs only. Drive A has
    // ids[4], ids[2] and ids[0], and the newest two remain; a limit applied first would have kept
    // ids[4] and ids[3] and left just one.
    limit.serial = "A";
    id.id = ids[1];
    afterSerial.serial = "AFTER-failed";  // the serial the drive had after the run
    // The expected ids stand newest first, and the comparison below includes that order.
    const std::vector<Case> cases = {
        {"since", since, {ids[4], ids[3], ids[2]}}, {"serial", serial, {ids[4], ids[2], ids[0]}},
        {"result", result, {ids[4], ids[0]}},       {"unfinished", unfinished, {ids[3]}},
        {"limit", limit, {ids[4], ids[2]}},         {"id", id, {ids[1]}},
        {"serial after", afterSerial, {ids[1]}},
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<int64_t> got;
        for (const auto& row : db->Query(c.filter, error)) got.push_back(row.id);
        EXPECT_TRUE(error.empty()) << c.name << ": " << error;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Workers of one run over many drives are separate processes on one file.
// They start together, on a file none of them has made yet.
TEST_F(HistoryFile, SeveralProcessesWriteSideBySide) {
    constexpr int kProcesses = 6, kRuns = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Each child opens the database for itself after the fork, because a SQLite connection
        // must not be carried from one process into another. The parent has none open at this
        // point.
        if (pid == 0) {
            std::string error;
            auto db = Database::Open(path_, error);
            int failures = db ? 0 : 1;
            for (int r = 0; db && r < kRuns; ++r) {
                const int64_t run = db->Begin(Start("recover", "P" + std::to_string(p)), r);
                // Begin reports failure with an id of 0. Failures are only counted here, since an
                // assertion failing in a child would not reach the parent's test result.
                if (run == 0 || !db->Finish(run, End("ok"), r + 1, 1)) ++failures;
            }
            // Leaves without returning into the test framework. A child that returned would run
            // TearDown and delete the folder while its siblings are still writing to it. The exit
            // code carries the verdict to the parent.
            std::_Exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The exit code is meaningful only if the child ended by itself, so one killed by a signal
        // counts as a failure too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string error;
    const auto rows = Open()->Query({}, error);
    // 6 processes with 25 runs each make 150 rows; a write lost to a locked file would leave
    // fewer.
    ASSERT_EQ(rows.size(), size_t{kProcesses * kRuns}) << error;
    std::set<int64_t> ids;
    for (const auto& row : rows) {
        ids.insert(row.id);
        // Checks that the steps of different processes were not mixed up: each run must have
        // exactly its own two.
        EXPECT_TRUE(row.end && row.end->steps.size() == 2) << row.id;
    }
    EXPECT_EQ(ids.size(), rows.size());
}

TEST(HistoryTime, DatesAreReadAsUtc) {
    struct Case {
        const char* text;
        // Empty where the text must be refused. A day that does not exist, such as 31 February, is
        // refused and not carried over into March, and trailing characters make a good date
        // invalid. 19:05 adds 19 * 3600 + 5 * 60 = 68700 seconds to midnight, giving 1798743900.
        std::optional<int64_t> seconds;
    };
    const std::vector<Case> cases = {
        {"1970-01-01", 0},
        {"2026-12-31", 1798675200},
        {"2026-12-31 19:05", 1798743900},
        {"2026-12-31T19:05:26", 1798743926},
        {"2026-02-31", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-12-31 25:00", std::nullopt},
        {"2026-12-31x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseTime(c.text), c.seconds) << c.text;
    EXPECT_EQ(TimeText(1798743926), "2026-12-31 19:05:26");
}

TEST(SpeedSteps, StayBoundedAndCoverTheDrive) {
    std::vector<SpeedStep> steps;
    // State of the merging that the caller keeps between calls. It starts at 0 and has to be
    // passed along with the same list each time.
    uint64_t grain = 0;
    constexpr uint64_t kRequests = 5000, kSectors = 2048;
    for (uint64_t i = 0; i < kRequests; ++i) {
        AddSpeedStep(steps, grain, {i * kSectors, kSectors, 0.01});
        // Checked after each request and not just at the end, because the bound has to hold while
        // the list is growing.
        ASSERT_LE(steps.size(), kMaxSpeedSteps);
    }
    // Guards the other side: merging must not go so far that only a handful of steps is left to
    // plot.
    EXPECT_GT(steps.size(), kMaxSpeedSteps / 4);
    uint64_t next = 0;
    double seconds = 0;
    for (const SpeedStep& s : steps) {
        // Each step begins where the one before ended, so merging left no gap and no overlap. The
        // sum reaches 5000 * 2048 = 10240000 sectors.
        EXPECT_EQ(s.first, next);
        next += s.count;
        seconds += s.seconds;
    }
    EXPECT_EQ(next, kRequests * kSectors);
    // The time is preserved as well, 50 seconds in total. The tolerance allows for rounding when
    // thousands of small values are added in a different order.
    EXPECT_NEAR(seconds, kRequests * 0.01, 1e-6);
}

TEST(ReportPage, TextFromTheDriveIsEscapedAndTheVerifyIsPlotted) {
    RunRow run;
    run.id = 7;
    // The serial is markup on purpose: a drive reports this text itself, so the page has to treat
    // it as foreign input.
    run.start = Start("recover", "<script>alert(1)</script>");
    run.startedAt = 1798743926;
    run.endedAt = run.startedAt + 30;
    run.durationSeconds = 30;
    RunEnd end = End("faults");
    end.steps.push_back({2.0, "a & b <i>"});
    VerifyResult v;
    v.claimedSectors = 8192;
    v.plan.sectors = 8192;
    // The bad range starts at 4096 of 8192 sectors, exactly halfway, which is what the position
    // check on the plot below uses.
    v.bad = {{4096, 16, BadKind::ReadFailed}};
    v.badSectors = 16;
    // 4096 sectors are 2 MiB, so writing runs at 20 and then 10 MiB/s, while the read speeds below
    // stay at 40 MiB/s. The two curves therefore differ.
    v.writeSpeed = {{0, 4096, 0.1}, {4096, 4096, 0.2}};
    v.readSpeed = {{0, 4096, 0.05}, {4096, 4096, 0.05}};
    end.check = CheckFigures(nullptr, &v);
    run.end = end;
    // Has no end record, which is what makes the page say "never ended".
    RunRow killed;
    killed.id = 8;
    killed.start = Start("verify", "K");
    const std::string page = ReportHtml({run, killed});
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("a &amp; b &lt;i&gt;"), std::string::npos);
    EXPECT_NE(page.find("never ended"), std::string::npos);
    EXPECT_EQ(page.find("http://", page.find("</svg>")), std::string::npos);
    const std::string svg = SpeedPlotSvg(end.check);
    ASSERT_FALSE(svg.empty());
    EXPECT_NE(page.find(svg), std::string::npos);
    // The bad range sits at the middle of the plot's width.
    const size_t bad = svg.find("class=\"badrange\" x=\"");
    ASSERT_NE(bad, std::string::npos);
    // 20 is the length of the searched text, so the substring begins with the first digit of the x
    // value; stod stops at the closing quote.
    const double x = std::stod(svg.substr(bad + 20));
    // The plot is 720 wide with 64 kept free on the left and 16 on the right, leaving 640. Half of
    // that past the left margin is x = 384.
    EXPECT_NEAR(x, 64 + (720 - 64 - 16) / 2.0, 0.2);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    // With neither a probe nor a verify result there are no speeds, and the plot is an empty
    // string and not an empty frame.
    EXPECT_TRUE(SpeedPlotSvg(CheckFigures(nullptr, nullptr)).empty());
}

}  // namespace
}  // namespace mendal::history
