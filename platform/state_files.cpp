// The kit's own files on the host: the state folder and atomic replacement.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/host.h"
#include "platform/posix_io.h"
#include "platform/state_files.h"

namespace trennic::platform {

std::string Host::StateDirectory() {
    if (const char* dir = std::getenv("TRENNIC_STATE_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/trennic";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::string(home) + "/.local/state/trennic";
    }
    return {};
}

namespace files {
namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename itself is made durable by syncing its folder (POSIX only:
// Windows keeps directory entries with the file system's own journal).
void SyncDirectory([[maybe_unused]] const std::string& dir) {
#ifndef _WIN32
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(::fsync(fd));
    ::close(fd);
#endif
}

bool SyncFile(int fd) {
#ifdef _WIN32
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

}  // namespace

bool MakeDirectories(const std::string& nativeDir) {
    if (nativeDir.empty()) return false;
    struct stat st {};
    if (::stat(nativeDir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = DirectoryOf(nativeDir);
    if (parent != nativeDir && !MakeDirectories(parent)) return false;
    return ::mkdir(nativeDir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteFileAtomic(const std::string& nativePath, const std::vector<uint8_t>& bytes) {
    std::random_device random;
    const std::string temp = TemporaryPath(nativePath, static_cast<long>(::getpid()),
                                           static_cast<uint32_t>(random() & 0xFFFFFF));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes.data(), bytes.size()) && SyncFile(fd);
    ok = ::close(fd) == 0 && ok;
    // rename() replaces a link at the target itself, never what it points to.
    if (!ok || RenameReplacing(temp, nativePath) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(nativePath));
    return true;
}

bool RemoveFile(const std::string& nativePath) {
    if (::unlink(nativePath.c_str()) != 0) return false;
    SyncDirectory(DirectoryOf(nativePath));
    return true;
}

std::string TemporaryPath(const std::string& nativePath, long pid, uint32_t n) {
    return nativePath + ".tmp" + std::to_string(pid) + "-" + std::to_string(n);
}

namespace {

// The writer's process id of "NAME<suffix>.tmpPID-N"; none for any other name.
std::optional<long> TemporaryWriter(std::string_view name, std::string_view suffix) {
    const std::string marker = std::string(suffix) + ".tmp";
    const size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view rest = name.substr(at + marker.size());
    const size_t dash = rest.find('-');
    auto digits = [](std::string_view t) {
        return !t.empty() && t.size() <= 9 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) ||
        !digits(rest.substr(dash + 1))) {
        return std::nullopt;
    }
    return std::stol(std::string(rest.substr(0, dash)));
}

}  // namespace

size_t RemoveStaleTemporaries(const std::string& nativeDir, std::string_view suffix) {
    std::error_code ec;
    std::filesystem::directory_iterator it(nativeDir, ec);
    if (ec) return 0;
    size_t removed = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        const auto writer = TemporaryWriter(name, suffix);
        if (!writer || ProcessIsRunning(*writer)) continue;
        std::error_code kind;
        if (!entry.is_regular_file(kind)) continue;
        if (::unlink(entry.path().string().c_str()) == 0) ++removed;
    }
    return removed;
}

FileUpTo ReadFileUpTo(const std::string& nativePath, uint64_t maxBytes) {
    FileUpTo file;
    int fd;
    do {
        fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        file.result = errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return file;
    }
    file.size = static_cast<uint64_t>(st.st_size);
    if (file.size > maxBytes) {
        ::close(fd);
        file.result = ReadResult::TooLarge;
        return file;
    }
    // One byte more than allowed tells a file that grew since the stat.
    file.bytes.resize(static_cast<size_t>(maxBytes) + 1);
    size_t got = 0;
    while (got < file.bytes.size()) {
        const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            file.bytes.clear();
            return file;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got > maxBytes) {
        file.bytes.clear();
        file.size = got;
        file.result = ReadResult::TooLarge;
        return file;
    }
    file.bytes.resize(got);
    file.size = got;
    file.result = ReadResult::Ok;
    return file;
}

std::optional<uint64_t> FreeBytes(const std::string& nativeDir) {
    std::error_code ec;
    const auto space = std::filesystem::space(nativeDir, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(space.available);
}

}  // namespace files
}  // namespace trennic::platform
