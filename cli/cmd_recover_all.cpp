// trennic recover --all: every supported drive at once. The kit keeps
// process-wide state, so each drive gets a worker process of its own (this
// program again, as `recover --drive X --json`); this process reads their
// events, shows one line per drive and sums up.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"

extern char** environ;

namespace trennic::cli {
namespace {

constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

struct Worker {
    char letter = 0;
    uint32_t position = kNoPosition;
    pid_t pid = -1;
    int fd = -1;  // the worker's stdout and stderr
    std::string pending;
    int progress = 0;
    std::string step = "starting";
    std::vector<std::string> stderrLines;
    std::optional<nlohmann::json> result;
    int exitStatus = -1;

    std::string Name() const { return std::string(1, letter) + ":"; }
    bool Recovered() const { return result && result->value("ok", false) && exitStatus == 0; }
};

// "0-7", "3", "0-3,8,10-11": positions 0 to 23.
std::optional<std::set<uint32_t>> ParsePositions(const std::string& text) {
    std::set<uint32_t> positions;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        auto number = [](const std::string& t) -> std::optional<uint32_t> {
            if (t.empty() || t.size() > 2 || !std::all_of(t.begin(), t.end(), [](unsigned char c) {
                    return c >= '0' && c <= '9';
                })) {
                return std::nullopt;
            }
            const auto v = static_cast<uint32_t>(std::stoul(t));
            if (v >= TN_DISK_MAP2_ENTRIES) return std::nullopt;
            return v;
        };
        const auto first = number(item.substr(0, dash));
        const auto last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        for (uint32_t p = *first; p <= *last; ++p) positions.insert(p);
        at = comma + 1;
    }
    return positions;
}

// Hub position of each drive the topology match reports, by letter.
std::map<char, uint32_t> PositionsByLetter() {
    std::vector<SDiskMap2> map(TN_DISK_MAP2_ENTRIES);
    TN_GetDiskList2(map.data());
    std::map<char, uint32_t> byLetter;
    for (uint32_t i = 0; i < map.size(); ++i) {
        if (map[i].dwPresent != 1) continue;
        TN_HANDLE h =
            Trennic_OpenUSBDevice(map[i].szDevicePath, TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
        if (h == TN_INVALID_HANDLE_VALUE) continue;
        char letter = 0;
        if (Trennic_GetLUNDriveLetter(h, 0, &letter) == TN_OK && letter != 0) byLetter[letter] = i;
        Trennic_CloseUSBDevice(h);
    }
    return byLetter;
}

// One letter per supported drive: a drive with several LUNs shows on several
// letters with one serial; its first letter that is not an image LUN is taken.
std::vector<char> DriveLetters() {
    std::vector<DiskList> list(TN_DISK_MAP2_ENTRIES + 8);
    uint32_t ignored = 0;
    const uint32_t n = std::min<uint32_t>(Trennic_ScanDiskInfo(list.data(), &ignored),
                                          static_cast<uint32_t>(list.size()));
    std::map<std::string, char> bySerial;
    std::vector<char> letters;
    for (uint32_t i = 0; i < n; ++i) {
        const DiskList& e = list[i];
        const char letter = e.DevicePath[4];
        const std::string serial(
            reinterpret_cast<const char*>(e.SerialNumber),
            strnlen(reinterpret_cast<const char*>(e.SerialNumber), sizeof e.SerialNumber));
        // Drives without a serial cannot be told apart: each letter counts.
        if (serial.empty()) {
            letters.push_back(letter);
            continue;
        }
        if (e.DriveKind == 4 || !bySerial.emplace(serial, letter).second) continue;
        letters.push_back(letter);
    }
    return letters;
}

bool Spawn(Worker& w, const Globals& g, const std::string& codeBank) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string drive = w.Name();
    // The worker inherits TRENNIC_SIM and TRENNIC_TRACE; the options reach
    // this process's kit by a call only, so they are handed on.
    std::vector<std::string> args = {"trennic"};
    if (!g.sim.empty()) args.insert(args.end(), {"--sim", g.sim});
    if (!g.trace.empty()) args.insert(args.end(), {"--trace", g.trace});
    args.insert(args.end(), {"--json", "recover", "--drive", drive, "--yes"});
    if (!codeBank.empty()) {
        args.push_back("--codebank");
        args.push_back(codeBank);
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    const int rc = posix_spawn(&w.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        w.pid = -1;
        return false;
    }
    w.fd = fds[0];
    return true;
}

class Board {
  public:
    Board(std::vector<Worker>& workers, bool json)
        : workers_(workers), json_(json), tty_(!json && ::isatty(STDERR_FILENO)) {}

    void Line(Worker& w, const std::string& line) {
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

    void Finished(Worker& w) {
        if (w.Recovered()) {
            w.step = "recovered";
        } else {
            w.step = "failed: " + FailureText(w);
        }
        if (json_) return;
        Show(w);
    }

    void Start() {
        if (tty_) {
            for (auto& w : workers_) std::fprintf(stderr, "%s\n", Text(w).c_str());
        }
    }

    static std::string FailureText(const Worker& w) {
        if (w.result) {
            std::string text = w.result->value("line", std::string());
            const uint32_t status = w.result->value("status", 0u);
            if (text.empty()) text = w.result->value("step", std::string("?"));
            if (status != 0) text += " (status " + std::to_string(status) + ")";
            return text;
        }
        if (!w.stderrLines.empty()) return w.stderrLines.back();
        return "the worker ended without a result (exit status " + std::to_string(w.exitStatus) +
               ")";
    }

  private:
    static std::string Position(const Worker& w) {
        return w.position == kNoPosition ? std::string("-") : std::to_string(w.position);
    }
    static std::string Text(const Worker& w) {
        char head[32];
        std::snprintf(head, sizeof head, "%-3s pos %-2s %3d%%  ", w.Name().c_str(),
                      Position(w).c_str(), w.progress);
        return head + w.step;
    }

    // The board is progress: stderr; the summary is the result: stdout.
    void Show(const Worker& w) {
        if (!tty_) {
            std::fprintf(stderr, "%s\n", Text(w).c_str());
        } else {
            const auto index = static_cast<int>(&w - workers_.data());
            const int up = static_cast<int>(workers_.size()) - index;
            std::fprintf(stderr, "\033[%dA\r\033[K%s\033[%dB\r", up, Text(w).c_str(), up);
        }
    }

    void Emit(const Worker& w, nlohmann::json event) const {
        event["drive"] = w.Name();
        if (w.position != kNoPosition) event["position"] = w.position;
        std::printf("%s\n", event.dump().c_str());
        static_cast<void>(std::fflush(stdout));
    }

    std::vector<Worker>& workers_;
    bool json_;
    bool tty_;
};

void Pump(std::vector<Worker>& workers, Board& board) {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Worker*> owners;
        for (auto& w : workers) {
            if (w.fd < 0) continue;
            fds.push_back(pollfd{w.fd, POLLIN, 0});
            owners.push_back(&w);
        }
        if (fds.empty()) return;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Worker& w = *owners[i];
            char buffer[4096];
            const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) w.pending.append(buffer, static_cast<size_t>(n));
            for (size_t nl; (nl = w.pending.find('\n')) != std::string::npos;) {
                board.Line(w, w.pending.substr(0, nl));
                w.pending.erase(0, nl + 1);
            }
            if (n > 0) continue;
            if (!w.pending.empty()) board.Line(w, w.pending);
            ::close(w.fd);
            w.fd = -1;
            int status = 0;
            while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            w.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            board.Finished(w);
        }
    }
}

void Summarise(const std::vector<Worker>& workers, bool json) {
    size_t recovered = 0;
    for (const auto& w : workers) recovered += w.Recovered() ? 1 : 0;
    const size_t failed = workers.size() - recovered;
    if (json) {
        nlohmann::json drives = nlohmann::json::array();
        for (const auto& w : workers) {
            nlohmann::json d = {{"drive", w.Name()}, {"ok", w.Recovered()}};
            if (w.position != kNoPosition) d["position"] = w.position;
            if (w.result) {
                d["status"] = w.result->value("status", 0u);
                d["step"] = w.result->value("step", std::string());
            }
            if (!w.Recovered()) d["reason"] = Board::FailureText(w);
            drives.push_back(d);
        }
        const nlohmann::json summary = {
            {"event", "summary"}, {"recovered", recovered}, {"failed", failed}, {"drives", drives}};
        std::printf("%s\n", summary.dump().c_str());
        return;
    }
    std::printf("\n%-6s %-4s %-10s %s\n", "DRIVE", "POS", "RESULT", "DETAIL");
    for (const auto& w : workers) {
        const std::string pos = w.position == kNoPosition ? "-" : std::to_string(w.position);
        std::printf("%-6s %-4s %-10s %s\n", w.Name().c_str(), pos.c_str(),
                    w.Recovered() ? "recovered" : "failed",
                    w.Recovered() ? "" : Board::FailureText(w).c_str());
    }
    std::printf("%zu of %zu drives recovered, %zu failed\n", recovered, workers.size(), failed);
}

}  // namespace

int RecoverAllDrives(const Globals& g, const std::string& codeBank, const std::string& ports) {
    std::optional<std::set<uint32_t>> wanted;
    if (!ports.empty()) {
        wanted = ParsePositions(ports);
        if (!wanted) {
            std::fprintf(stderr,
                         "trennic: recover: --ports '%s' is not a list of positions 0 to 23 "
                         "(for example 0-7 or 0,2,4-6)\n",
                         ports.c_str());
            return 2;
        }
    }
    const auto positions = PositionsByLetter();
    std::vector<Worker> workers;
    if (wanted) {
        std::vector<std::pair<uint32_t, char>> chosen;
        for (const auto& [letter, position] : positions) {
            if (wanted->count(position)) chosen.emplace_back(position, letter);
        }
        std::sort(chosen.begin(), chosen.end());
        for (const auto& [position, letter] : chosen) {
            Worker w;
            w.letter = letter;
            w.position = position;
            workers.push_back(std::move(w));
        }
    } else {
        for (const char letter : DriveLetters()) {
            Worker w;
            w.letter = letter;
            if (auto it = positions.find(letter); it != positions.end()) w.position = it->second;
            workers.push_back(std::move(w));
        }
    }
    if (workers.empty()) {
        std::fprintf(stderr, "trennic: recover: no supported drive found%s\n",
                     wanted ? " at those positions" : "");
        return 1;
    }

    Board board(workers, g.json);
    board.Start();
    for (auto& w : workers) {
        if (!Spawn(w, g, codeBank)) {
            w.stderrLines.push_back(std::string("cannot start a worker: ") + std::strerror(errno));
            board.Finished(w);
        }
    }
    Pump(workers, board);
    Summarise(workers, g.json);
    return std::all_of(workers.begin(), workers.end(),
                       [](const Worker& w) { return w.Recovered(); })
               ? 0
               : 1;
}

}  // namespace trennic::cli
