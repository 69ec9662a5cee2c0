// The POSIX file calls the kit and its virtual drive use, on every host.
//
// Linux has them all. On Windows (mingw-w64) the C runtime has most; the few
// it lacks are given here with the same meaning, so that the callers keep
// one form:
// - pread/pwrite at an offset, without moving a shared position;
// - flock on the whole file, released when the descriptor closes;
// - descriptors opened "close-on-exec" are not inherited and are binary
//   (the runtime would otherwise translate line ends);
// - lstat is stat (no symbolic links to tell apart), mkdir ignores the mode;
// - RenameReplacing replaces an existing file, as rename does on POSIX.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/file.h>
#endif

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#include <direct.h>
#include <io.h>

#undef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef LOCK_EX
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#endif
#ifndef PATH_MAX
#define PATH_MAX 260
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif

ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset);
int flock(int fd, int operation);
char* realpath(const char* path, char* resolved);
char* mkdtemp(char* pattern);
inline int mkdir(const char* path, int /*mode*/) {
    return ::_mkdir(path);
}
inline int lstat(const char* path, struct stat* st) {
    return ::stat(path, st);
}
inline struct tm* gmtime_r(const time_t* t, struct tm* out) {
    return ::gmtime_s(out, t) == 0 ? out : nullptr;
}
#endif

namespace trennic::platform {
// rename(2), also over an existing file on Windows. 0 on success.
int RenameReplacing(const std::string& from, const std::string& to);

// Which file a descriptor has open (device and inode, or volume and file
// index); none when the system does not say.
using FileKey = std::pair<uint64_t, uint64_t>;
std::optional<FileKey> KeyOfFile(int fd);

// An exclusive lock on the whole file, held by the open file description
// (not the process) and dropped by the kernel when it closes. Lock waits
// without a time limit.
bool LockWholeFile(int fd);
// The same without waiting: false when someone else holds it.
bool TryLockWholeFile(int fd);
void UnlockWholeFile(int fd);

// Whether a process of this id runs on this machine (true when the system
// does not say: a file of a live writer must never be taken for stale).
bool ProcessIsRunning(long pid);
}  // namespace trennic::platform
