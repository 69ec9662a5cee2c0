#include "platform/posix_io.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>

namespace trennic::platform {
namespace {

bool SetWholeFileLock(int fd, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, however long
    fl.l_pid = 0;  // required for OFD locks
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

int RenameReplacing(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str());
}

std::optional<FileKey> KeyOfFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileKey{st.st_dev, st.st_ino};
}

bool LockWholeFile(int fd) {
    return SetWholeFileLock(fd, F_WRLCK, true);
}

bool TryLockWholeFile(int fd) {
    return SetWholeFileLock(fd, F_WRLCK, false);
}

void UnlockWholeFile(int fd) {
    SetWholeFileLock(fd, F_UNLCK, false);
}

bool ProcessIsRunning(long pid) {
    if (pid <= 0) return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace trennic::platform
