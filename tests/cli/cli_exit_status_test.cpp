// The table of exit statuses is one table: the tool's --help, docs/cli.md
// and the man page list the same rows, and the tool returns each of them
// in the cases the table names.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/tool_host.h"

namespace mendal::testing {
namespace {

using Table = std::map<int, std::string>;

nlohmann::json Drive(const nlohmann::json& lunExtra) {
    nlohmann::json lun = {{"capacity", 131072}, {"letter", "E"}, {"type", "removable"}};
    // Drive({}) passes JSON null, not an empty object, and update() would throw on it.
    if (lunExtra.is_object()) lun.update(lunExtra);
    return {{"name", "drive-E"}, {"chipId", "0x28060100"}, {"luns", {lun}}};
}

// Reads the exit status rows out of the tool's own --help. Returns an empty table when the heading
// is not found, so callers that compare tables must check for that first.
Table TableOfHelp() {
    ToolHost host(Drive({}));
    EXPECT_EQ(host.Run({"--help"}), 0);
    Table table;
    const size_t at = host.out.find("Exit status:\n");
    EXPECT_NE(at, std::string::npos) << host.out;
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // above and the early return is written out.
    if (at == std::string::npos) return table;
    const std::regex row("^  ([0-9]+)  (.*)$");
    // 13 is the length of "Exit status:" with its newline.
    for (const std::string& line : SplitLines(host.out.substr(at + 13))) {
        std::smatch m;
        // The table ends at the first line that is not two spaces, a number, two spaces and a
        // meaning.
        if (!std::regex_match(line, m, row)) break;
        table[std::stoi(m[1])] = m[2];
    }
    return table;
}

// The rows under "## Exit statuses", with the page's code marks taken off.
Table TableOfManual() {
    const std::string page = ReadFile(SourceDir() + "/docs/cli.md");
    // The leading newline pins the heading to the start of a line; the + 1 below steps over it.
    const size_t at = page.find("\n## Exit statuses\n");
    EXPECT_NE(at, std::string::npos);
    Table table;
    if (at == std::string::npos) return table;
    const std::regex row(R"(^\| ([0-9]+) \| (.*) \|$)");
    // The heading, blank lines and table header come before the first row and must not end the
    // scan. Only after a row was seen does a line without a leading bar end it.
    bool inTable = false;
    for (const std::string& line : SplitLines(page.substr(at + 1))) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            std::string meaning = m[2];
            std::erase(meaning, '`');
            // emplace keeps the first row and reports a second one with the same number, which
            // plain assignment would silently overwrite.
            EXPECT_TRUE(table.emplace(std::stoi(m[1]), meaning).second) << "twice: " << line;
            inTable = true;
        } else if (inTable && line.rfind('|', 0) != 0) {
            break;
        }
    }
    return table;
}

TEST(ExitStatuses, TheManualAndTheManPageListWhatTheHelpLists) {
    const Table help = TableOfHelp();
    // Without this, two tables that both failed to parse would compare equal.
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(TableOfManual(), help);

    // The man page's include file, made as the package makes it.
    ToolHost host(Drive({}));
    const std::string include = host.Scratch("trennic.h2m");
    // CMake takes -D definitions for a script only when they stand before -P.
    const std::string make = std::string(TRENNIC_CMAKE_COMMAND) + " -DTOOL=" TRENNIC_CLI_PATH +
                             " -DOUT=" + include + " -P " + SourceDir() +
                             "/cmake/packaging/command_help.cmake";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string page = ReadFile(include);
    const size_t exits = page.find("[EXIT STATUS]\n");
    ASSERT_NE(exits, std::string::npos);
    const size_t seeAlso = page.find("[SEE ALSO]\n", exits);
    ASSERT_NE(seeAlso, std::string::npos);
    // Cut down to its own section, so that the same text elsewhere on the page cannot satisfy the
    // search.
    const std::string section = page.substr(exits, seeAlso - exits);
    for (const auto& [status, meaning] : help) {
        // Status 3, for example, must appear as a .TP line, then ".B 3", then its meaning word for
        // word as --help prints it.
        const std::string entry = ".TP\n.B " + std::to_string(status) + "\n" + meaning + "\n";
        EXPECT_NE(section.find(entry), std::string::npos) << entry << "in\n" << section;
    }
}

struct Case {
    const char* what;
    nlohmann::json drive;  // one drive of the host
    std::vector<std::string> args;
    int status;
};

TEST(ExitStatuses, TheToolReturnsTheStatusesOfTheTable) {
    const nlohmann::json plain = Drive({});
    const nlohmann::json fake = Drive({{"fakeCapacity", 65536}, {"fakeWrites", "wrap"}});
    const Case cases[] = {
        {"a scan", plain, {"scan"}, 0},
        {"the version", plain, {"--version"}, 0},
        {"no drive on the letter", plain, {"chipid", "G"}, 1},
        {"a typo'd command", plain, {"reocver"}, 2},
        {"an unknown option", plain, {"scan", "--jsno"}, 2},
        {"a value out of its set", plain, {"format", "E", "--fs", "ntfs", "--yes"}, 2},
        {"a missing argument", plain, {"capacity"}, 2},
        {"options that exclude each other", plain, {"verify", "--quick", "--full", "--yes"}, 2},
        {"no drive letter", plain, {"chipid", "7"}, 2},
        {"an erase without --yes or a terminal", plain, {"format", "E"}, 2},
        {"a label the volume cannot hold", plain, {"format", "E", "--label", "A.B", "--yes"}, 2},
        {"a counterfeit drive", fake, {"probe", "E"}, 3},
    };
    // Collects the expected statuses so that the table can be checked both ways: every status used
    // here has a row, and every row but 4 and 5 has a case here.
    std::set<int> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case, so nothing one command did to its drive reaches the next.
        ToolHost host(c.drive);
        ASSERT_TRUE(host.Made()) << host.err;
        EXPECT_EQ(host.Run(c.args, true), c.status) << host.err;
        seen.insert(c.status);
    }
    const Table table = TableOfHelp();
    for (const int status : seen) EXPECT_EQ(table.count(status), 1u) << status;
    // 4 and 5 are the next test's.
    for (const auto& [status, meaning] : table) {
        // These two need a second process that is holding the drive or being interrupted.
        if (status != 4 && status != 5) {
            EXPECT_EQ(seen.count(status), 1u) << status << " " << meaning;
        }
    }
}

// A verify in the background, paced so that it is still writing when the
// test acts; its JSON events on a pipe.
class SlowVerify {
  public:
    // If pipe or fork fails, the object stays usable and Started() returns false, which is where
    // the test stops.
    explicit SlowVerify(const ToolHost& host) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            // One descriptor, open for reading and writing, serves as both stdin and stderr.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close(fds[0]);
            const std::string dir = host.HostDir();
            ::execl(TRENNIC_CLI_PATH, "trennic", "--sim", dir.c_str(), "--json", "verify", "E",
                    "--yes", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's write end is closed by now, so reading reaches the end of the file once the
        // child is gone instead of blocking for ever.
        events_ = ::fdopen(fds[0], "r");
    }
    ~SlowVerify() {
        // Reached with the child still running when an ASSERT leaves the test early. The pid_ > 0
        // check is vital: after a failed fork pid_ is -1, and kill(-1) signals every process the
        // user may signal.
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (events_ != nullptr) (void)std::fclose(events_);
    }
    // A copy would kill the same child and close the same stream a second time.
    SlowVerify(const SlowVerify&) = delete;
    SlowVerify& operator=(const SlowVerify&) = delete;

    // True once the first progress event arrived: the verify holds the drive.
    bool Started() {
        char line[4096];
        // Blocks until one line arrives and looks at that line only, so it returns false if the
        // child ends silently or opens with another event.
        return events_ != nullptr && std::fgets(line, sizeof line, events_) != nullptr &&
               std::string(line).find("\"progress\"") != std::string::npos;
    }
    // Call it only after Started() returned true and before Wait(): until then pid_ is known to be
    // a live or unreaped child.
    void Interrupt() const { ::kill(pid_, SIGINT); }
    int Wait() {
        int raw = 0;
        if (::waitpid(pid_, &raw, 0) != pid_) return -1;
        // Once reaped, the pid may be given to another process, so the destructor must not signal
        // it.
        waited_ = true;
        // Gives -1 for a child ended by a signal, which keeps that apart from every real exit
        // status.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

  private:
    pid_t pid_ = -1;
    bool waited_ = false;
    std::FILE* events_ = nullptr;
};

TEST(ExitStatuses, ADriveInUseAndAStoppedRunHaveTheirOwn) {
    // 64 MiB at 256 KiB/s: minutes of writing, far more than the test needs.
    nlohmann::json slow = Drive({});
    slow["transferSpeed"] = 256;
    ToolHost host(slow);
    ASSERT_TRUE(host.Made()) << host.err;
    // Declared after host and therefore destroyed first, so the child is gone before the host it
    // runs on.
    SlowVerify verify(host);
    // Without this wait the format below could reach the drive before the verify holds it.
    ASSERT_TRUE(verify.Started());
    EXPECT_EQ(host.Run({"format", "E", "--yes"}, true), 5) << host.err;
    EXPECT_NE(host.err.find("in use"), std::string::npos) << host.err;
    verify.Interrupt();
    // The tool has to catch SIGINT and exit by itself; if the signal simply killed it, Wait()
    // would return -1.
    EXPECT_EQ(verify.Wait(), 4);
    const Table table = TableOfHelp();
    EXPECT_EQ(table.count(4), 1u);
    EXPECT_EQ(table.count(5), 1u);
}

}  // namespace
}  // namespace mendal::testing
