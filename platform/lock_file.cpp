#include "platform/lock_file.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/posix_io.h"

namespace trennic::platform {
namespace {

// One per lock file and process: every NamedLock on the file shares it, so
// that the process holds one description and one kernel lock per file.
struct LockState {
    int fd = -1;
    pid_t pid = 0;
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    uint64_t count = 0;  // the owner's recursion; 1 already while it waits for the kernel lock

    ~LockState() {
        if (fd >= 0) ::close(fd);
    }
};

struct LockRegistry {
    std::mutex mutex;
    std::map<FileKey, std::weak_ptr<LockState>> states;
};

LockRegistry& Registry() {
    static LockRegistry registry;
    return registry;
}

class FileLock final : public NamedLock {
  public:
    explicit FileLock(std::shared_ptr<LockState> state) : state_(std::move(state)) {}

    bool Wait() override {
        LockState& s = *state_;
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(s.mutex);
        if (s.count > 0 && s.owner == me) {
            ++s.count;
            return true;
        }
        s.released.wait(lock, [&] { return s.count == 0; });
        // Claim it inside the process first; other threads now wait on the
        // condition, not on the kernel, while this one waits for other processes.
        s.owner = me;
        s.count = 1;
        lock.unlock();
        const bool locked = LockWholeFile(s.fd);
        lock.lock();
        if (!locked) {
            s.count = 0;
            s.owner = {};
            s.released.notify_one();
        }
        return locked;
    }

    bool TryWait() override {
        LockState& s = *state_;
        const auto me = std::this_thread::get_id();
        std::lock_guard lock(s.mutex);
        if (s.count > 0) {
            if (s.owner != me) return false;
            ++s.count;
            return true;
        }
        if (!TryLockWholeFile(s.fd)) return false;
        s.owner = me;
        s.count = 1;
        return true;
    }

    void Release() override {
        LockState& s = *state_;
        std::lock_guard lock(s.mutex);
        // Like a mutex, only the owner releases; others change nothing.
        if (s.count == 0 || s.owner != std::this_thread::get_id()) return;
        if (--s.count > 0) return;
        UnlockWholeFile(s.fd);
        s.owner = {};
        s.released.notify_one();
    }

  private:
    std::shared_ptr<LockState> state_;
};

int OpenLockFile(const std::string& path, bool create) {
    // Never through a symbolic link, and never a FIFO or device planted in
    // a shared directory: O_NONBLOCK keeps the open itself from hanging.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (create) flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
#ifndef _WIN32
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
#endif
    return fd;
}

std::unique_ptr<NamedLock> LockOnFile(const std::string& path, bool create) {
    const int fd = OpenLockFile(path, create);
    if (fd < 0) return nullptr;
    const auto key = KeyOfFile(fd);
    if (!key) {
        ::close(fd);
        return nullptr;
    }
    const pid_t pid = ::getpid();

    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    if (auto it = registry.states.find(*key); it != registry.states.end()) {
        // A state inherited over fork() shares the parent's description: not ours.
        if (auto state = it->second.lock(); state && state->pid == pid) {
            ::close(fd);
            return std::make_unique<FileLock>(std::move(state));
        }
    }
    for (auto it = registry.states.begin(); it != registry.states.end();) {
        it = it->second.expired() ? registry.states.erase(it) : std::next(it);
    }
    auto state = std::make_shared<LockState>();
    state->fd = fd;
    state->pid = pid;
    registry.states[*key] = state;
    return std::make_unique<FileLock>(std::move(state));
}

}  // namespace

std::string LockFileName(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
                          (u >= 'A' && u <= 'Z') || c == '.' || c == '-' || c == '_' || c == '+' ||
                          c == '@';
        safe += keep ? c : '_';
    }
    return "trennic-" + safe + ".lock";
}

std::string DefaultLockDirectory() {
    for (const char* var : {"TRENNIC_LOCK_DIR", "XDG_RUNTIME_DIR"}) {
        if (const char* dir = std::getenv(var); dir != nullptr && *dir != '\0') return dir;
    }
    return "/tmp";
}

std::string LockFilePath(std::string_view name) {
    std::string dir = DefaultLockDirectory();
    if (dir.back() != '/') dir += '/';
    return dir + LockFileName(name);
}

std::unique_ptr<NamedLock> CreateFileLock(const std::string& path) {
    return LockOnFile(path, true);
}

std::unique_ptr<NamedLock> OpenFileLock(const std::string& path) {
    return LockOnFile(path, false);
}

std::unique_ptr<NamedLock> MakeFileLock(const std::string& path) {
    return CreateFileLock(path);
}

}  // namespace trennic::platform
