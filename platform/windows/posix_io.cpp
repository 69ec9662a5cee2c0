// The POSIX calls mingw-w64's C runtime lacks, on the Win32 file API.
#include "platform/posix_io.h"

#include <direct.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/windows/win_error.h"

namespace {

// The handle still belongs to the descriptor, so callers must not close it. A bad descriptor gives
// INVALID_HANDLE_VALUE.
HANDLE OsHandle(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

OVERLAPPED At(uint64_t offset) {
    // Win32 takes the 64-bit offset in two halves: 0x123456789 becomes Offset 0x23456789 and
    // OffsetHigh 1.
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// flock's lock sits on one byte far beyond any data, because Windows locks
// are mandatory: a lock over the data would stop other descriptors' reads.
constexpr DWORD kLockOffsetHigh = 0x40000000u;

}  // namespace

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    const HANDLE h = OsHandle(fd);
    if (h == INVALID_HANDLE_VALUE || offset < 0) return errno = EBADF, -1;
    OVERLAPPED o = At(static_cast<uint64_t>(offset));
    DWORD got = 0;
    // ReadFile counts in 32 bits, so one call reads at most 1 GiB. A larger request returns a
    // short count, and the caller has to loop for the rest.
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::ReadFile(h, buffer, want, &got, &o)) {
        // With an explicit offset, reading at or past the end is an error in Win32 but a plain 0
        // in POSIX.
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = trennic::platform::windows::ErrnoOf(::GetLastError());
        return -1;
    }
    return static_cast<ssize_t>(got);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    const HANDLE h = OsHandle(fd);
    if (h == INVALID_HANDLE_VALUE || offset < 0) return errno = EBADF, -1;
    OVERLAPPED o = At(static_cast<uint64_t>(offset));
    DWORD done = 0;
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::WriteFile(h, buffer, want, &done, &o)) {
        errno = trennic::platform::windows::ErrnoOf(::GetLastError());
        return -1;
    }
    return static_cast<ssize_t>(done);
}

int flock(int fd, int operation) {
    const HANDLE h = OsHandle(fd);
    if (h == INVALID_HANDLE_VALUE) return errno = EBADF, -1;
    OVERLAPPED o{};
    // The low half stays 0, so the locked byte is at offset 2^62. Locking and unlocking must name
    // the same range.
    o.OffsetHigh = kLockOffsetHigh;
    if (operation & LOCK_UN) {
        if (::UnlockFileEx(h, 0, 1, 0, &o)) return 0;
    } else {
        // Anything without LOCK_EX is taken as a shared lock. When LOCK_NB meets a held lock, the
        // lock violation reaches the caller as EBUSY.
        DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
        if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
        if (::LockFileEx(h, flags, 0, 1, 0, &o)) return 0;
    }
    errno = trennic::platform::windows::ErrnoOf(::GetLastError());
    return -1;
}

char* realpath(const char* path, char* resolved) {
    char full[MAX_PATH];
    const DWORD n = ::GetFullPathNameA(path, MAX_PATH, full, nullptr);
    // On success n leaves out the terminator; when the buffer is too small it is the size needed.
    if (n == 0 || n >= MAX_PATH) return errno = ENAMETOOLONG, nullptr;
    if (::GetFileAttributesA(full) == INVALID_FILE_ATTRIBUTES) return errno = ENOENT, nullptr;
    // This string comes from malloc, and the caller frees it.
    if (resolved == nullptr) return ::_strdup(full);
    // The caller's buffer must have room for up to MAX_PATH bytes, terminator included.
    std::memcpy(resolved, full, n + 1);
    return resolved;
}

char* mkdtemp(char* pattern) {
    const size_t length = std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0)
        return errno = EINVAL, nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device device;
        const uint64_t r = (uint64_t{device()} << 32) | device();
        // Each letter takes the number shifted by six more bits, modulo 36: r = 64 gives index 28,
        // then 1, then zeros, so the name ends in "2baaaa".
        for (int i = 0; i < 6; ++i) pattern[length - 6 + i] = kDigits[(r >> (i * 6)) % 36];
        if (::_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    // After 100 taken names errno is still EEXIST from the last _mkdir.
    return nullptr;
}

namespace trennic::platform {

int RenameReplacing(const std::string& from, const std::string& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    errno = windows::ErrnoOf(::GetLastError());
    return -1;
}

}  // namespace trennic::platform

namespace trennic::platform {

// Volume serial number and file index together identify a file, so two descriptors opened through
// different paths to it give equal keys.
std::optional<FileKey> KeyOfFile(int fd) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(OsHandle(fd), &info)) return std::nullopt;
    return FileKey{info.dwVolumeSerialNumber,
                   (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool LockWholeFile(int fd) {
    return ::flock(fd, LOCK_EX) == 0;
}

// False covers both a lock held elsewhere and a failed call; errno tells them apart.
bool TryLockWholeFile(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void UnlockWholeFile(int fd) {
    ::flock(fd, LOCK_UN);
}

bool ProcessIsRunning(long pid) {
    if (pid <= 0) return false;
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

}  // namespace trennic::platform
