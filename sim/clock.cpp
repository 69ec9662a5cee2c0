// The host's virtual clock, shared by every process using the host folder.

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/posix_io.h"
#include "sim/internal.h"

namespace trennic::sim {
namespace {

// Keeps a virtual time in milliseconds as decimal text in one file under the host folder, so
// processes given the same folder share it. HostClock opens the file on first use and keeps the
// descriptor until destruction. Its reads and advances run under an exclusive flock held by
// ClockLock, and they return 0 when the file cannot be opened.
class ClockLock {
  public:
    explicit ClockLock(int fd) : fd_(fd) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~ClockLock() {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }
    ClockLock(const ClockLock&) = delete;
    ClockLock& operator=(const ClockLock&) = delete;

  private:
    int fd_;
};

uint64_t ReadValue(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    // A newly created file is empty and so reads as time 0.
    if (n <= 0) return 0;
    return std::strtoull(text, nullptr, 10);
}

void WriteValue(int fd, uint64_t value) {
    const std::string text = std::to_string(value) + "\n";
    if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
        // Writing starts at offset 0, so the tail of a longer old text must be cut off.
        if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return;
    }
}

}  // namespace

HostClock::HostClock(std::string hostDir)
    : dir_(std::move(hostDir)), path_(dir_ + "/" + kClockFile) {}

HostClock::~HostClock() {
    if (fd_ >= 0) ::close(fd_);
    if (waiterFd_ >= 0) {
        ::close(waiterFd_);
        ::unlink((dir_ + "/" + waiter_).c_str());
    }
}

std::string HostClock::WaiterToken() {
    if (waiterFd_ >= 0) return waiter_;
    std::random_device random;
    const uint64_t id = (uint64_t{random()} << 32) | random();
    const std::string name = "waiter-" + std::to_string(id) + ".lock";
    const int fd =
        ::open((dir_ + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return {};
    }
    waiter_ = name;
    waiterFd_ = fd;
    return waiter_;
}

bool HostClock::WaiterGone(const std::string& token) {
    if (token.empty() || token.find('/') != std::string::npos) return false;
    if (token == waiter_) return false;  // this host waits itself
    const std::string path = dir_ + "/" + token;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;  // removed: its holder is gone
    const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (gone) ::unlink(path.c_str());
    return gone;
}

int HostClock::Fd() {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd_;
}

uint64_t HostClock::NowMs() {
    const int fd = Fd();
    if (fd < 0) return 0;
    ClockLock lock(fd);
    return ReadValue(fd);
}

// The lock spans both read and write: two processes each adding 5 to 100 end at 110, not 105.
uint64_t HostClock::Advance(uint64_t ms) {
    const int fd = Fd();
    if (fd < 0) return 0;
    ClockLock lock(fd);
    const uint64_t now = ReadValue(fd) + ms;
    WriteValue(fd, now);
    return now;
}

uint64_t HostClock::AdvanceTo(uint64_t ms) {
    const int fd = Fd();
    if (fd < 0) return 0;
    ClockLock lock(fd);
    const uint64_t now = ReadValue(fd);
    // A target already passed leaves the file alone, so this call never moves time back.
    if (ms <= now) return now;
    WriteValue(fd, ms);
    return ms;
}

}  // namespace trennic::sim
