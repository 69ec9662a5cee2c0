// The serving loop: one listening socket per drive, one peer at a time on
// each, all in one thread around poll(). The host's clock follows real
// time while the drives are served. A drive that reboots leaves the
// bus when the status of the reboot command is out, and comes back after
// its absence in real time (the host's clock is moved on by as much, so
// every other program sees it back too). A drive unplugged from the host's
// USB tree (`trennic sim unplug`) leaves the bus until it is plugged again.
#include "sim/serve/usb_serve.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "sim/serve/redir_device.h"
#include "sim/usb_tree.h"

namespace trennic::sim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 50;
constexpr auto kTreeCheckEvery = std::chrono::milliseconds(200);

struct Served {
    std::string name;
    std::string socketPath;
    std::unique_ptr<VirtualDrive> drive;
    std::unique_ptr<MassStorageDevice> device;
    int listenFd = -1;
    std::unique_ptr<RedirDevice> peer;
    bool plugged = true;
    bool away = false;
    std::optional<Clock::time_point> backAt;  // none while away: never comes back
    uint64_t leftAtMs = 0;
    uint32_t absentMs = 0;
};

int Refuse(const std::string& message) {
    std::fprintf(stderr, "trennic: sim serve: %s\n", message.c_str());
    return 1;
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A listening socket at `path`; a socket left there by an earlier run is
// replaced, anything else at that name is refused.
int Listen(const std::string& path, std::string& why) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        why = path + ": the socket path is too long";
        return -1;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = path + ": exists and is not a socket";
            return -1;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        why = path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    SetNonBlocking(fd);
    return fd;
}

// Drives on a port of the host's USB tree; a host without hubs has every
// drive plugged in.
std::optional<std::vector<std::string>> PluggedNames(const std::string& hostDir) {
    auto spec = LoadHostSpec(hostDir);
    if (!spec) return std::nullopt;
    auto usb = ParseUsbSpec(spec.value->usb, hostDir, "usb");
    if (!usb || usb.value->hubs.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& device : usb.value->devices) names.push_back(device.drive);
    return names;
}

class Server {
  public:
    Server(const ServeOptions& options, int stopFd, std::FILE* out)
        : options_(options), stopFd_(stopFd), out_(out), clock_(options.hostDir) {}
    ~Server() {
        for (auto& s : served_) {
            s.peer.reset();
            if (s.listenFd >= 0) {
                ::close(s.listenFd);
                ::unlink(s.socketPath.c_str());
            }
        }
    }

    int Open() {
        if (!LoadHostSpec(options_.hostDir)) {
            return Refuse(options_.hostDir + ": holds no virtual host");
        }
        std::vector<std::string> names = options_.drives;
        if (names.empty()) names = ListDrives(options_.hostDir);
        if (names.empty()) return Refuse(options_.hostDir + ": the host has no drive");
        rate_ = std::max<uint32_t>(1, LoadHostSpec(options_.hostDir).value->speedFactor);
        served_.reserve(names.size());
        for (const auto& name : names) {
            auto drive = VirtualDrive::Open(options_.hostDir, name, clock_);
            if (!drive) {
                return Refuse(drive.error ? drive.error->Describe() : name + ": no such drive");
            }
            Served& s = served_.emplace_back();
            s.name = name;
            s.drive = std::move(*drive.value);
            s.device = std::make_unique<MassStorageDevice>(*s.drive,
                                                           ReadUsbIdentity(options_.hostDir, name));
            s.socketPath = options_.socketDir + "/" + name + ".sock";
            std::string why;
            s.listenFd = Listen(s.socketPath, why);
            if (s.listenFd < 0) return Refuse(why);
        }
        CheckTree();
        for (auto& s : served_) {
            if (!s.drive->Present()) LeaveBus(s);
            std::fprintf(out_, "serving %s on %s\n", s.name.c_str(), s.socketPath.c_str());
        }
        (void)std::fflush(out_);
        return 0;
    }

    void Run() {
        auto nextTreeCheck = Clock::now() + kTreeCheckEvery;
        const auto startedAt = Clock::now();
        const uint64_t startedAtMs = clock_.NowMs();
        while (true) {
            std::vector<pollfd> fds{{stopFd_, POLLIN, 0}};
            for (auto& s : served_) {
                fds.push_back({s.listenFd, POLLIN, 0});
                if (s.peer) {
                    const short events =
                        static_cast<short>(POLLIN | (s.peer->WantsWrite() ? POLLOUT : 0));
                    fds.push_back({s.peer->Fd(), events, 0});
                }
            }
            ::poll(fds.data(), fds.size(), kPollMs);
            if (fds[0].revents != 0) return;
            size_t at = 1;
            for (auto& s : served_) {
                const short listening = fds[at++].revents;
                if (s.peer) Service(s, fds[at++].revents);
                if (listening != 0) Accept(s);
            }
            const auto now = Clock::now();
            const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(now - startedAt);
            clock_.AdvanceTo(startedAtMs + static_cast<uint64_t>(ran.count()) * rate_);
            for (auto& s : served_) ComeBackWhenDue(s, now);
            if (now >= nextTreeCheck) {
                CheckTree();
                nextTreeCheck = now + kTreeCheckEvery;
            }
        }
    }

  private:
    void Accept(Served& s) {
        const int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (s.peer) {  // one machine per drive at a time
            ::close(fd);
            return;
        }
        Served* self = &s;
        s.peer = std::make_unique<RedirDevice>(fd, *s.device, [this, self] { AfterStatus(*self); });
        s.peer->SetAttached(Wanted(s));
    }

    void Service(Served& s, short revents) {
        bool alive = true;
        if ((revents & POLLOUT) != 0) alive = s.peer->WriteReady();
        if (alive && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) alive = s.peer->ReadReady();
        if (!alive) s.peer.reset();
    }

    static bool Wanted(const Served& s) { return s.plugged && !s.away; }

    void Update(Served& s) {
        if (s.peer && s.peer->Attached() != Wanted(s)) {
            std::fprintf(out_, "%s: %s\n", s.name.c_str(),
                         Wanted(s) ? "on the bus"
                                   : (s.away ? "off the bus (reboot)" : "off the bus (unplugged)"));
            (void)std::fflush(out_);
        }
        if (s.peer) s.peer->SetAttached(Wanted(s));
    }

    void AfterStatus(Served& s) {
        if (!s.away && !s.drive->Present()) {
            LeaveBus(s);
            Update(s);
        }
    }

    void LeaveBus(Served& s) {
        s.away = true;
        s.leftAtMs = clock_.NowMs();
        s.absentMs = s.drive->Description().rebootAbsentMs;
        s.backAt.reset();
        if (s.absentMs != kRebootNever) {
            s.backAt = Clock::now() + std::chrono::milliseconds(s.absentMs);
        }
    }

    void ComeBackWhenDue(Served& s, Clock::time_point now) {
        if (!s.away || !s.backAt || now < *s.backAt) return;
        clock_.AdvanceTo(s.leftAtMs + s.absentMs);
        if (s.drive->Present()) {
            s.away = false;
            Update(s);
        } else {
            LeaveBus(s);  // away again meanwhile (another program rebooted it)
        }
    }

    void CheckTree() {
        const auto plugged = PluggedNames(options_.hostDir);
        for (auto& s : served_) {
            const bool now = !plugged || std::count(plugged->begin(), plugged->end(), s.name) > 0;
            if (now != s.plugged) {
                s.plugged = now;
                Update(s);
            }
        }
    }

    const ServeOptions& options_;
    int stopFd_;
    std::FILE* out_;
    HostClock clock_;
    // The machine waits in real time; the host's clock runs along with it,
    // `speedFactor` times faster (erase and format runs last virtual time).
    uint32_t rate_ = 1;
    std::vector<Served> served_;
};

}  // namespace

int ServeDrives(const ServeOptions& options, int stopFd, std::FILE* out) {
    Server server(options, stopFd, out);
    if (const int refused = server.Open()) return refused;
    server.Run();
    return 0;
}

}  // namespace trennic::sim
