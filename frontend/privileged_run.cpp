/*
 * Runs the recovery in a separate process started through a launcher, and passes what it prints on
 * to the caller's report as if the recovery ran here. RunPrivilegedRecovery builds the command,
 * Helper starts it and yields its output line by line, and RecoveryEventReader turns the JSON
 * events into calls on the report and parts of the outcome. The child's input is closed before it
 * is waited for. HelperToolCommand serves the other side: it checks the helper's arguments and
 * rebuilds the tool's command from them.
 */
#include "frontend/privileged_run.h"

#include "frontend/codebank_lookup.h"
#include "frontend/texts.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

extern char** environ;

namespace mendal {
namespace {

// pkexec's own exit statuses: the dialog was dismissed; not authorised or
// pkexec could not run the program.
constexpr int kLauncherDismissed = 126;
// Also the status kept when the spawn itself fails, so that case gets the same line.
constexpr int kLauncherRefused = 127;

// `step` is written only on a match, so an unknown name leaves the caller's value.
bool StepFromName(const std::string& name, RecoveryStep& step) {
    for (int i = 0; i <= static_cast<int>(kLastRecoveryStep); ++i) {
        const auto s = static_cast<RecoveryStep>(i);
        if (name == StepName(s)) {
            step = s;
            return true;
        }
    }
    return false;
}

// The tool's process: its output and its input (a socket, so that a write
// to a helper that has gone cannot raise SIGPIPE in the window).
class Helper {
  public:
    // The input is closed first: a child still waiting for Enter then sees the end of its input
    // and need not hold up the wait.
    ~Helper() {
        CloseInput();
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) Wait();
    }

    // Every descriptor is close-on-exec, and of these only the two dup2 copies stay open in the
    // child. If the child inherited the parent's end of the input, CloseInput would never show it
    // an end of file.
    bool Start(const std::vector<std::string>& argv) {
        int outPipe[2];
        int inPair[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, inPair[1], STDIN_FILENO);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        // The pointers go into `argv`'s own strings, which must live until the spawn returns.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(inPair[1]);
        // The child's ends are closed here by now; with outPipe[1] still open, ReadLine would
        // never see the end of the output.
        out_ = outPipe[0];
        in_ = inPair[0];
        // posix_spawnp returns the error rather than setting errno. The parent's ends are already
        // in `out_` and `in_`, so the destructor closes them after a failure too.
        if (rc != 0) {
            pid_ = -1;
            exitStatus_ = kLauncherRefused;
            return false;
        }
        pid_ = pid;
        return true;
    }

    // The next line of output; false at its end.
    bool ReadLine(std::string& line) {
        // One read may bring several lines or part of one, so the rest waits in `buffer_`:
        // "ab\ncd" gives "ab" now, and "cd" once its newline or the end of output comes.
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (buffer_.empty()) return false;
                line.swap(buffer_);
                buffer_.clear();
                return true;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // The Enter the tool waits for at its completion notice.
    void PressEnter() {
        if (in_ >= 0) static_cast<void>(::send(in_, "\n", 1, MSG_NOSIGNAL));
        CloseInput();
    }
    void CloseInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    // The exit status, or 128 + signal.
    int Wait() {
        // A second call gives the stored status, as a child can be waited for only once.
        if (pid_ <= 0) return exitStatus_;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFEXITED(status)) {
            exitStatus_ = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            exitStatus_ = 128 + WTERMSIG(status);
        }
        return exitStatus_;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int exitStatus_ = -1;
    std::string buffer_;
};

struct DoneOnExit {
    std::atomic<int>& done;
    ~DoneOnExit() { done.store(1); }
};

}  // namespace

bool NeedsPrivilegedRun(bool isRoot, bool onVirtualHost) {
    return !isRoot && !onVirtualHost;
}

bool NeedsPrivilegedRun() {
    const char* sim = std::getenv("TRENNIC_SIM");
    return NeedsPrivilegedRun(::geteuid() == 0, sim != nullptr && *sim != '\0');
}

// Returns false for a line that is no known event. Parsing does not throw, but e.value does when a
// key holds the wrong type; the catch in RunPrivilegedRecovery takes that.
bool RecoveryEventReader::Feed(const std::string& line) {
    const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (e.is_discarded() || !e.is_object()) return false;
    const auto kind = e.find("event");
    if (kind == e.end() || !kind->is_string()) return false;
    const std::string name = *kind;
    if (name == "clear") {
        report_.ClearMessages();
    } else if (name == "message" && e.contains("text") && e["text"].is_string()) {
        report_.AddMessage(e["text"].get<std::string>());
    } else if (name == "progress" && e.contains("value") && e["value"].is_number_integer()) {
        outcome_.progress = e["value"].get<int>();
        report_.SetProgress(outcome_.progress);
    } else if (name == "notice") {
        sawNotice_ = true;
        report_.RunCompletionNotice();
    } else if (name == "result") {
        sawResult_ = true;
        outcome_.completed = e.value("ok", false);
        outcome_.status = e.value("status", 0u);
        // Without a progress of its own the result keeps the last one reported.
        outcome_.progress = e.value("progress", outcome_.progress);
        outcome_.fileSystemChoice = e.value("fileSystemChoice", -1);
        outcome_.failureLine = e.value("line", std::string());
        RecoveryStep step = RecoveryStep::Completed;
        if (StepFromName(e.value("step", std::string()), step)) outcome_.stoppedAt = step;
    } else {
        return false;
    }
    sawEvent_ = true;
    return true;
}

namespace {

// What the run asks of the tool beyond `recover`: the helper's arguments.
std::vector<std::string> RunArguments(const PrivilegedRunOptions& options) {
    std::vector<std::string> args;
    if (options.driveLetter != 0) {
        args.insert(args.end(), {"--drive", std::string(1, options.driveLetter)});
    }
    if (!options.codeBankRoot.empty()) {
        args.insert(args.end(), {"--codebank", options.codeBankRoot});
    }
    if (options.check != CheckAfterRecovery::None) {
        args.push_back(std::string("--verify=") + CheckOptionValue(options.check));
    }
    return args;
}

// The tool's command for the run; the window has asked before it starts.
std::vector<std::string> RecoverCommand(const std::string& tool,
                                        const std::vector<std::string>& globals,
                                        const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), globals.begin(), globals.end());
    argv.insert(argv.end(), {"--json", "recover", "--wait", "--yes"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

// With a helper only the run's arguments follow it, as in launcher, helper, --drive, E, and
// HelperToolCommand can build the rest from them. Without one the launcher is given the tool's
// whole command.
std::vector<std::string> PrivilegedCommand(const PrivilegedRunOptions& options) {
    const std::vector<std::string> args = RunArguments(options);
    std::vector<std::string> argv = {options.launcher};
    if (!options.helper.empty()) {
        argv.push_back(options.helper);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    const auto tool = RecoverCommand(options.tool, options.toolOptions, args);
    argv.insert(argv.end(), tool.begin(), tool.end());
    return argv;
}

// Takes the three options RunArguments makes, each at most once and in any order; one argument
// that does not fit refuses them all. --drive E --verify=quick is kept, while a drive of "e", a
// relative code bank path or a second --drive gives nullopt.
std::optional<std::vector<std::string>> HelperToolCommand(const std::string& tool,
                                                          const std::vector<std::string>& args) {
    constexpr std::string_view kVerify = "--verify=";
    std::vector<std::string> kept;
    bool codeBank = false;
    bool verify = false;
    bool drive = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--drive" && !drive && i + 1 < args.size() && args[i + 1].size() == 1 &&
            args[i + 1][0] >= 'A' && args[i + 1][0] <= 'Z') {
            drive = true;
            kept.insert(kept.end(), {a, args[++i]});
        } else if (a == "--codebank" && !codeBank && i + 1 < args.size() && !args[i + 1].empty() &&
                   args[i + 1][0] == '/') {
            codeBank = true;
            kept.insert(kept.end(), {a, args[++i]});
        } else if (a.starts_with(kVerify) && !verify &&
                   (a.substr(kVerify.size()) == "quick" || a.substr(kVerify.size()) == "full")) {
            verify = true;
            kept.push_back(a);
        } else {
            return std::nullopt;
        }
    }
    return RecoverCommand(tool, {}, kept);
}

std::string HelperFailureLine(int exitStatus, bool startedRun) {
    const std::string code = std::to_string(exitStatus);
    // Asked first, because 126 and 127 are read as the launcher's own only when no event came from
    // the tool.
    if (startedRun) return Fill(texts::kHelperStopped, {code});
    if (exitStatus == kLauncherDismissed) return texts::kRightsDismissed;
    if (exitStatus == kLauncherRefused) return texts::kRightsRefused;
    return Fill(texts::kHelperEnded, {code});
}

RecoveryOutcome RunPrivilegedRecovery(RecoveryReport& report, std::atomic<int>& done,
                                      const PrivilegedRunOptions& options) {
    // Declared before `helper` and so destroyed after it: `done` becomes 1 on every way out, the
    // catch included, and only after the helper's destructor has waited for a child still running.
    DoneOnExit flag{done};
    RecoveryEventReader reader(report);
    Helper helper;
    int exitStatus = kLauncherRefused;
    try {
        if (helper.Start(PrivilegedCommand(options))) {
            for (std::string line; helper.ReadLine(line);) {
                reader.Feed(line);
                // The notice stays noted for the lines that follow, but PressEnter closes the
                // input, so later calls send nothing.
                if (reader.SawNotice()) helper.PressEnter();
            }
            helper.CloseInput();
            exitStatus = helper.Wait();
        }
        // The tool's own result is taken whatever the exit status; what follows is for a run that
        // ended without one.
        if (reader.SawResult()) return reader.Outcome();
        RecoveryOutcome out = reader.Outcome();
        out.completed = false;
        out.stoppedAt = RecoveryStep::FindDrive;
        out.failureLine = HelperFailureLine(exitStatus, reader.SawEvent());
        report.AddMessage(out.failureLine);
        return out;
    } catch (...) {
        // As in-process: a report that cannot show a line still ends the run.
        RecoveryOutcome out = reader.Outcome();
        // A result event may already have set this to true before something threw.
        out.completed = false;
        return out;
    }
}

}  // namespace mendal
