// The kit's own files on the host: the state folder and atomic replacement.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/host.h"
#include "platform/posix_io.h"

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
    const std::string temp = nativePath + ".tmp" + std::to_string(::getpid()) + "-" +
                             std::to_string(random() & 0xFFFFFF);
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

std::optional<uint64_t> FreeBytes(const std::string& nativeDir) {
    std::error_code ec;
    const auto space = std::filesystem::space(nativeDir, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(space.available);
}

}  // namespace files
}  // namespace trennic::platform
