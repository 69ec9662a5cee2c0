// trennic recover --all: every supported drive at once. The kit keeps
// process-wide state, so each drive gets a worker process of its own (this
// program again, as `recover --drive X --json`); this process reads their
// events, shows one line per drive and sums up.
//
// A stop (SIGINT, SIGTERM, SIGHUP) is the parent's to hand on: the workers
// run in process groups of their own, so a terminal's Ctrl-C reaches only
// the parent, which tells every worker to stop after its current step, goes
// on reading them and waits for each before it sums up. A worker whose
// parent dies gets the same stop from the kernel, so none runs on unwatched.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/confirm.h"
#include "cli/recover_all.h"
#include "cli/recover_select.h"

// Recovers a set of drives at once by running one child process per drive and merging their
// output. RecoverAllDrives chooses the targets, gets the user's consent and fills a vector of
// Worker, which Board, Crew and Summarise share. Crew spawns the children, polls their pipes and
// waits for them; each line read goes to Board, which updates the Worker and shows or re-emits it.
// Signals reach Crew through a pipe in the same poll. The vector must be full before Board and
// Crew are built, since both refer to it and use the addresses of its elements.
extern char** environ;

namespace trennic::cli {
namespace {

enum class Outcome { Running, Recovered, Stopped, Failed, Refused };

struct Worker {
    Target target;
    pid_t pid = -1;
    // -1 both before the start and after the end of output; Pump takes it as nothing to read and
    // returns once every worker is at -1.
    int fd = -1;  // the worker's stdout and stderr
    std::string pending;
    int progress = 0;
    std::string step = "starting";
    std::vector<std::string> stderrLines;
    std::optional<nlohmann::json> result;
    // The exit code, or 128 plus the signal number for a worker that a signal ended; -1 until Read
    // has waited for it.
    int exitStatus = -1;
    Outcome outcome = Outcome::Running;

    std::string Name() const { return target.Name(); }
    bool Recovered() const { return outcome == Outcome::Recovered; }
    // Both tests are needed before a kill: an unstarted worker is Running too, with pid -1, and
    // kill with -1 signals every process the user may signal.
    bool Live() const { return pid > 0 && outcome == Outcome::Running; }
};

// The stop signals, turned into a byte on a pipe that the event loop polls.
class StopSignals {
  public:
    // Pipe and counters are ready before the first handler goes in, as a signal may arrive right
    // after sigaction. Without a pipe the handler still counts. Its state is static, so only one
    // object may exist at a time.
    StopSignals() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
        wakeFd_ = fds_[1];
        received_ = 0;
        count_ = 0;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
    }
    ~StopSignals() {
        // Handlers go back first: a signal after the close would otherwise write to a descriptor
        // that is gone or already names something else.
        for (size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
        wakeFd_ = -1;
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int Fd() const { return fds_[0]; }
    // The last signal received, 0 for none, and how many came.
    static int Received() { return received_; }
    static int Count() { return count_; }
    void Drain() const {
        char buffer[64];
        while (fds_[0] >= 0 && ::read(fds_[0], buffer, sizeof buffer) > 0) {
        }
    }

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];

    static void OnSignal(int signal) {
        // write may change errno, and the handler can run between a failed call and its errno
        // check, as in Read or StartAll.
        const int saved = errno;
        received_ = signal;
        count_ = count_ + 1;
        const char byte = 1;
        // A full pipe already wakes the loop: a lost byte changes nothing.
        if (wakeFd_ >= 0 && ::write(wakeFd_, &byte, 1) < 0) errno = saved;
        errno = saved;
    }

    static inline volatile sig_atomic_t received_ = 0;
    static inline volatile sig_atomic_t count_ = 0;
    static inline volatile int wakeFd_ = -1;
    int fds_[2] = {-1, -1};
    struct sigaction previous_[kCount] {};
};

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

// Leaves the worker's pid and the read end of its pipe in w. The write end is closed here after
// the spawn, or Read would never see the end of the output. On failure errno is set for StartAll
// to print.
bool Spawn(Worker& w, const Globals& g, const std::string& codeBank) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The worker inherits TRENNIC_SIM and TRENNIC_TRACE; the options reach
    // this process's kit by a call only, so they are handed on.
    std::vector<std::string> args = {"trennic"};
    if (!g.sim.empty()) args.insert(args.end(), {"--sim", g.sim});
    if (!g.trace.empty()) args.insert(args.end(), {"--trace", g.trace});
    // --json makes the worker write the events that Board::Line parses. --yes is needed because
    // the consent was already given to this process and the worker's stdin is /dev/null. The pid
    // lets StopWithParent tell whether this process is still its parent.
    args.insert(args.end(), {"--json", "recover", "--drive", w.Name(), "--parent-pid",
                             std::to_string(::getpid()), "--yes"});
    if (!codeBank.empty()) {
        args.push_back("--codebank");
        args.push_back(codeBank);
    }
    // argv points into the strings of args, so args must not change from here until posix_spawn
    // returns.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // A group of its own: the terminal's signals go to this process alone,
    // which hands the stop on.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    // A blocked signal stays blocked across exec; the empty mask lets the worker receive SIGTERM
    // whatever this process has blocked.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // /proc/self/exe is the running program itself, whatever folder it was started from.
    // posix_spawn returns its error and need not set errno, hence the copy below, made after the
    // close calls that could overwrite it.
    const int rc = posix_spawn(&w.pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        w.pid = -1;
        errno = rc;
        return false;
    }
    w.fd = fds[0];
    return true;
}

// Takes the first reason there is: the refusal, the result's line or else its step, the last
// output line that was no event, the exit status. A result with an empty line, step "erase" and
// status 5 gives "erase (status 5)".
std::string FailureText(const Worker& w) {
    if (!w.target.refusal.empty()) return w.target.refusal;
    if (w.result) {
        std::string text = w.result->value("line", std::string());
        const uint32_t status = w.result->value("status", 0u);
        if (text.empty()) text = w.result->value("step", std::string("?"));
        if (status != 0) text += " (status " + std::to_string(status) + ")";
        return text;
    }
    if (!w.stderrLines.empty()) return w.stderrLines.back();
    return "the worker ended without a result (exit status " + std::to_string(w.exitStatus) + ")";
}

// What became of a worker that ended; `stopping`: a stop was handed on.
Outcome Judge(const Worker& w, bool stopping) {
    // Success needs both the ok result and exit status 0. It is tested before the stop, so a drive
    // that finished although a stop was handed on still counts as recovered.
    if (w.result && w.result->value("ok", false) && w.exitStatus == 0) return Outcome::Recovered;
    const bool interrupted = w.result && w.result->value("interrupted", false);
    if (interrupted || w.exitStatus == kExitStoppedOnRequest) return Outcome::Stopped;
    // Ended by the stop before its run could answer: nothing was written yet.
    if (stopping && !w.result && w.exitStatus == 128 + SIGTERM) return Outcome::Stopped;
    return Outcome::Failed;
}

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Recovered:
            return "recovered";
        case Outcome::Stopped:
            return "stopped";
        case Outcome::Refused:
            return "refused";
        case Outcome::Failed:
        case Outcome::Running:
            break;
    }
    return "failed";
}

// Keeps the user's view: with --json, events on stdout tagged with their drive; on a terminal, one
// row per drive rewritten in place; otherwise a new stderr line for each change.
class Board {
  public:
    Board(std::vector<Worker>& workers, bool json)
        : workers_(workers), json_(json), tty_(!json && ::isatty(STDERR_FILENO)) {}

    void Line(Worker& w, const std::string& line) {
        // With exceptions off, parse returns a discarded value for text that is not JSON. Such a
        // line is kept as plain output, so that a message on the worker's stderr can still serve
        // as the failure reason.
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object() || !event.contains("event")) {
            w.stderrLines.push_back(line);
            if (json_) Emit(w, {{"event", "output"}, {"text", line}});
            return;
        }
        const std::string kind = event["event"].get<std::string>();
        if (kind == "progress") w.progress = event.value("value", w.progress);
        if (kind == "message") w.step = event.value("text", w.step);
        if (kind == "result") w.result = event;
        if (json_) return Emit(w, event);
        Show(w);
    }

    void Started(const Worker& w) const {
        if (json_) Emit(w, {{"event", "started"}, {"pid", static_cast<long>(w.pid)}});
    }

    void Finished(Worker& w) {
        switch (w.outcome) {
            case Outcome::Recovered:
                w.step = "recovered";
                break;
            case Outcome::Stopped:
                w.step = "stopped: " + FailureText(w);
                break;
            default:
                w.step = std::string(OutcomeName(w.outcome)) + ": " + FailureText(w);
        }
        if (json_) return;
        Show(w);
    }

    void Stopping(int signal) const {
        std::fprintf(stderr,
                     "\ntrennic: recover: %s: every drive finishes its current step and stops "
                     "there, its journal kept; do not unplug any drive.\n",
                     SignalName(signal));
        static_cast<void>(std::fflush(stderr));
        if (!json_) return;
        std::printf(
            "%s\n",
            nlohmann::json{{"event", "stopping"}, {"signal", SignalName(signal)}}.dump().c_str());
        static_cast<void>(std::fflush(stdout));
    }

    void Start() {
        if (tty_) {
            for (auto& w : workers_) std::fprintf(stderr, "%s\n", Text(w).c_str());
        }
    }

  private:
    static std::string Position(const Worker& w) {
        return w.target.position == kNoPosition ? std::string("-")
                                                : std::to_string(w.target.position);
    }
    static std::string Text(const Worker& w) {
        char head[48];
        std::snprintf(head, sizeof head, "%-3s pos %-2s %3d%%  ", w.Name().c_str(),
                      Position(w).c_str(), w.progress);
        return head + w.step;
    }

    // The board is progress: stderr; the summary is the result: stdout.
    void Show(const Worker& w) {
        if (!tty_) {
            std::fprintf(stderr, "%s\n", Text(w).c_str());
        } else {
            // w must be an element of workers_, as its row comes from its address. Start leaves
            // the cursor just below the last row, so with 4 workers index 1 lies 4 - 1 = 3 lines
            // up; the sequence clears and writes that row and comes back down by 3.
            const auto index = static_cast<int>(&w - workers_.data());
            const int up = static_cast<int>(workers_.size()) - index;
            std::fprintf(stderr, "\033[%dA\r\033[K%s\033[%dB\r", up, Text(w).c_str(), up);
        }
    }

    void Emit(const Worker& w, nlohmann::json event) const {
        event["drive"] = w.Name();
        if (w.target.position != kNoPosition) event["position"] = w.target.position;
        std::printf("%s\n", event.dump().c_str());
        static_cast<void>(std::fflush(stdout));
    }

    std::vector<Worker>& workers_;
    bool json_;
    bool tty_;
};

class Crew {
  public:
    Crew(std::vector<Worker>& workers, Board& board) : workers_(workers), board_(board) {}

    bool Stopping() const { return stopping_; }

    // Hands a stop on to every worker still running, once per signal.
    void HandOnStop() {
        // Drained before the count is read: a signal in between leaves its byte and wakes poll
        // again. The other way round its byte could be eaten uncounted, and the stop would wait
        // for the next output.
        signals_.Drain();
        const int count = StopSignals::Count();
        // The count decides, not the byte. Signals that came together since the last call lead to
        // one SIGTERM per worker and a later signal to another, but only the first stop is
        // announced.
        if (count == seen_) return;
        seen_ = count;
        const int signal = StopSignals::Received();
        if (!stopping_) board_.Stopping(signal);
        stopping_ = true;
        for (auto& w : workers_) {
            // Whatever the signal was, workers get SIGTERM. The pid of a worker that has already
            // exited stays reserved until Read waits for it, and Read calls End right after, so
            // the number still belongs to it here.
            if (w.Live()) ::kill(w.pid, SIGTERM);
        }
    }

    void StartAll(const Globals& g, const std::string& codeBank) {
        for (auto& w : workers_) {
            if (w.outcome != Outcome::Running) continue;
            HandOnStop();
            if (stopping_) {
                w.stderrLines.push_back("not started: stopped on request");
                End(w, Outcome::Stopped);
            } else if (!Spawn(w, g, codeBank)) {
                w.stderrLines.push_back(std::string("cannot start a worker: ") +
                                        std::strerror(errno));
                End(w, Outcome::Failed);
            } else {
                board_.Started(w);
            }
        }
        // Catches a stop that came during the last start. If no worker started, Pump returns
        // without looking at the signals, so this is the last check.
        HandOnStop();
    }

    // Reads every worker to its end and waits for each.
    void Pump() {
        for (;;) {
            // Rebuilt each round, as workers drop out when their output ends. owners[i] belongs to
            // fds[i]; the signal pipe comes last and has no owner, so the read loop stops short of
            // it.
            std::vector<pollfd> fds;
            std::vector<Worker*> owners;
            for (auto& w : workers_) {
                if (w.fd < 0) continue;
                fds.push_back(pollfd{w.fd, POLLIN, 0});
                owners.push_back(&w);
            }
            if (fds.empty()) return;
            // A negative descriptor, when the pipe could not be made, is ignored by poll.
            fds.push_back(pollfd{signals_.Fd(), POLLIN, 0});
            // poll returns with EINTR on a caught signal even with SA_RESTART. All revents are
            // then still 0, so the round goes through HandOnStop and reads nothing.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            HandOnStop();
            for (size_t i = 0; i < owners.size(); ++i) {
                // Any flag counts, not just POLLIN: when the worker has closed its end, poll may
                // report POLLHUP alone, and only a read then shows the end.
                if (fds[i].revents != 0) Read(*owners[i]);
            }
        }
    }

  private:
    void Read(Worker& w) {
        char buffer[4096];
        const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n > 0) w.pending.append(buffer, static_cast<size_t>(n));
        // Hands on each whole line; with "ab\ncd" pending, "ab" goes to Line and "cd" waits for
        // more.
        for (size_t nl; (nl = w.pending.find('\n')) != std::string::npos;) {
            board_.Line(w, w.pending.substr(0, nl));
            w.pending.erase(0, nl + 1);
        }
        // From here the output has ended (0) or failed. A last line without a newline is still
        // handed on before the outcome is judged, as it may be the result.
        if (n > 0) return;
        if (!w.pending.empty()) board_.Line(w, w.pending);
        ::close(w.fd);
        w.fd = -1;
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Exit code 3 gives 3; death by SIGTERM (15) gives 143, the value Judge looks for after a
        // stop.
        w.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        End(w, Judge(w, stopping_));
    }

    void End(Worker& w, Outcome outcome) {
        w.outcome = outcome;
        board_.Finished(w);
    }

    std::vector<Worker>& workers_;
    Board& board_;
    StopSignals signals_;
    int seen_ = 0;  // signals handed on so far
    bool stopping_ = false;
};

void Summarise(const std::vector<Worker>& workers, bool json) {
    size_t recovered = 0, stopped = 0;
    for (const auto& w : workers) {
        recovered += w.outcome == Outcome::Recovered ? 1 : 0;
        stopped += w.outcome == Outcome::Stopped ? 1 : 0;
    }
    // Refused drives count as failed here: of 4 drives with 2 recovered, 1 stopped and 1 refused,
    // failed is 4 - 2 - 1 = 1. The lines per drive still tell them apart.
    const size_t failed = workers.size() - recovered - stopped;
    if (json) {
        nlohmann::json drives = nlohmann::json::array();
        for (const auto& w : workers) {
            nlohmann::json d = {{"drive", w.Name()}, {"ok", w.Recovered()}};
            if (w.target.position != kNoPosition) d["position"] = w.target.position;
            if (w.outcome == Outcome::Stopped) d["stopped"] = true;
            if (w.outcome == Outcome::Refused) d["refused"] = true;
            if (w.result) {
                d["status"] = w.result->value("status", 0u);
                d["step"] = w.result->value("step", std::string());
                if (w.result->contains("journal")) d["journal"] = (*w.result)["journal"];
            }
            if (!w.Recovered()) d["reason"] = FailureText(w);
            drives.push_back(d);
        }
        const nlohmann::json summary = {{"event", "summary"},
                                        {"recovered", recovered},
                                        {"stopped", stopped},
                                        {"failed", failed},
                                        {"drives", drives}};
        std::printf("%s\n", summary.dump().c_str());
        return;
    }
    std::printf("\n%-11s %-4s %-10s %s\n", "DRIVE", "POS", "RESULT", "DETAIL");
    for (const auto& w : workers) {
        const std::string pos =
            w.target.position == kNoPosition ? "-" : std::to_string(w.target.position);
        std::printf("%-11s %-4s %-10s %s\n", w.Name().c_str(), pos.c_str(), OutcomeName(w.outcome),
                    w.Recovered() ? "" : FailureText(w).c_str());
    }
    std::string line =
        std::to_string(recovered) + " of " + std::to_string(workers.size()) + " drives recovered, ";
    if (stopped > 0) line += std::to_string(stopped) + " stopped with their journal kept, ";
    line += std::to_string(failed) + " failed";
    std::printf("%s\n", line.c_str());
}

// Positions on hubs that number only what is plugged in can name another
// drive after any plug or unplug: the user sees which drive each names now
// and says so, or gives --yes. False with the exit status set otherwise.
bool MovingPositionsConfirmed(const std::vector<Target>& targets, const AllOptions& options,
                              bool json, int& exitStatus, bool& asked) {
    std::vector<const Target*> moving;
    for (const auto& t : targets) {
        if (t.moves && t.letter != 0) moving.push_back(&t);
    }
    if (moving.empty()) return true;
    // Set before the answer, --yes included: the list has been shown, so RecoverAllDrives does not
    // put its own question as well.
    asked = true;
    std::fprintf(stderr,
                 "These positions are numbered only while drives are plugged in, so they can "
                 "name another drive after a drive is plugged in or out:\n");
    for (const auto* t : moving) {
        std::fprintf(stderr, "  position %u: %s (%s)\n", t->position, t->Name().c_str(),
                     t->where.c_str());
    }
    if (options.yes) return true;
    // --yes is tested first, so only a run that would have to ask gets here. With --json or no
    // terminal it ends with 2, while a no at the prompt gives 1.
    if (json || !::isatty(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "trennic: recover: without a terminal to ask on, give --yes to recover the "
                     "drives at positions that move\n");
        exitStatus = 2;
        return false;
    }
    std::fprintf(stderr, "Recover these drives? Type yes to go on: ");
    static_cast<void>(std::fflush(stderr));
    std::string answer;
    if (std::getline(std::cin, answer) && (answer == "yes" || answer == "y")) return true;
    std::fprintf(stderr, "trennic: recover: nothing was written\n");
    exitStatus = 1;
    return false;
}

bool Blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// The drives of this run, or the exit status that ends it first.
std::optional<std::vector<Target>> ChooseTargets(const Globals& g, const AllOptions& options,
                                                 int& exitStatus, bool& asked) {
    // The status for the two usage errors below; MovingPositionsConfirmed sets its own, and the
    // caller reads it only when no targets come back.
    exitStatus = 2;
    if (!options.ports) return EveryDrive();
    // An empty --ports is kept apart from none at all, which means every drive.
    if (Blank(*options.ports)) {
        std::fprintf(stderr,
                     "trennic: recover: --ports is empty: give the positions to recover (for "
                     "example 0-7), or leave --ports out to recover every drive\n");
        return std::nullopt;
    }
    const auto wanted = ParsePositions(*options.ports);
    if (!wanted) {
        std::fprintf(stderr,
                     "trennic: recover: --ports '%s' is not a list of positions 0 to 23 "
                     "(for example 0-7 or 0,2,4-6)\n",
                     options.ports->c_str());
        return std::nullopt;
    }
    auto targets = DrivesAtPositions(*wanted);
    if (!MovingPositionsConfirmed(targets, options, g.json, exitStatus, asked)) {
        return std::nullopt;
    }
    return targets;
}

}  // namespace

int RecoverAllDrives(const Globals& g, const AllOptions& options) {
    int exitStatus = 0;
    bool asked = false;  // the positions' own question was answered
    const auto targets = ChooseTargets(g, options, exitStatus, asked);
    if (!targets) return exitStatus;
    if (targets->empty()) {
        std::fprintf(stderr, "trennic: recover: no supported drive found%s\n",
                     options.ports ? " at those positions" : "");
        return 1;
    }
    if (!asked) {
        std::vector<char> letters;
        for (const auto& t : *targets) {
            if (t.refusal.empty() && t.letter != 0) letters.push_back(t.letter);
        }
        if (const int refused = ConfirmRecoverAll(options.yes, letters); refused != 0) {
            return refused;
        }
    }
    std::vector<Worker> workers;
    for (const auto& t : *targets) {
        Worker w;
        w.target = t;
        if (!t.refusal.empty()) {
            w.outcome = Outcome::Refused;
            w.step = "refused: " + t.refusal;
            std::fprintf(stderr, "trennic: recover: %s is not recovered: %s\n", t.Name().c_str(),
                         t.refusal.c_str());
        }
        workers.push_back(std::move(w));
    }

    Board board(workers, g.json);
    board.Start();
    Crew crew(workers, board);
    crew.StartAll(g, options.codeBank);
    crew.Pump();
    Summarise(workers, g.json);
    // A stop decides the exit status even when every drive was recovered. Without one, a single
    // refused or failed drive makes it 1.
    if (crew.Stopping()) return kExitStoppedOnRequest;
    return std::all_of(workers.begin(), workers.end(),
                       [](const Worker& w) { return w.Recovered(); })
               ? 0
               : 1;
}

// parentPid is the number Spawn passes as --parent-pid. An orphan gets another parent, so getppid
// stops matching once the parent has died. The check comes after prctl because a death before that
// call sends no signal.
void StopWithParent(long parentPid) {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    // Gone before the line above: the stop comes now.
    if (static_cast<long>(::getppid()) != parentPid) static_cast<void>(::raise(SIGTERM));
}

}  // namespace trennic::cli
