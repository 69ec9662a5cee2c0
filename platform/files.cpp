// Files as the kit sees them, resolved the Windows way on a case-sensitive
// file system.
//
// Rules:
// - '\\' and '/' both separate parts. A path that starts with one is
//   absolute (from "/"); any other path is relative to the current directory.
// - Empty parts and "." are skipped; ".." drops the part before it (never
//   above "/"). This is done on the text first, as Windows does, so
//   "a\..\b" is "b" whether or not "a" exists.
// - Each remaining part names an entry of the directory before it: the entry
//   of exactly that name when there is one, else the entries equal to it with
//   ASCII letter case ignored, the first of them in byte order when several.
// - Every part but the last must be a directory; a trailing separator asks
//   for a directory at the end too. Symbolic links the path names are
//   followed as the system follows them; nothing else is searched.
// - Only FindFiles expands wildcards, and only in the last part: '*' any run
//   of characters, '?' one character, letter case ignored; a pattern ending in
//   ".*" also matches the name without that ending ("*.*" matches all).
//   "." and ".." are never listed. Directories are listed like files.
// - FileExists and ReadWholeFile want a regular file (after links).
//
// On Windows the same rules apply below the root, which is a drive's "X:/":
// the path's own letter, else the current directory's.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/host.h"
#include "platform/posix_io.h"

namespace trennic::platform::files {
namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool HasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// '*' and '?' against a name, letter case ignored (iterative, no blow-up).
bool GlobMatch(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (GlobMatch(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

struct SplitPath {
    std::string root = "/";
    std::vector<std::string> parts;  // from the root, after "." and ".."
    bool trailingSeparator = false;
};

void AppendParts(std::string_view text, bool backslashSeparates, SplitPath& out) {
    size_t i = 0;
    const auto sep = [&](char c) { return c == '/' || (backslashSeparates && c == '\\'); };
    while (i < text.size()) {
        while (i < text.size() && sep(text[i])) ++i;
        size_t j = i;
        while (j < text.size() && !sep(text[j])) ++j;
        std::string part(text.substr(i, j - i));
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!out.parts.empty()) out.parts.pop_back();
            continue;
        }
        out.parts.push_back(std::move(part));
    }
}

#ifdef _WIN32
bool HasDriveLetter(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}
#endif

std::optional<SplitPath> Split(std::string_view kitPath) {
    if (kitPath.empty()) return std::nullopt;
    SplitPath out;
    out.trailingSeparator = IsSeparator(kitPath.back());
#ifdef _WIN32
    // "X:" is the root of that drive ("X:name" is taken as "X:\name").
    if (HasDriveLetter(kitPath)) {
        out.root = std::string(kitPath.substr(0, 2)) + "/";
        AppendParts(kitPath.substr(2), true, out);
        return out;
    }
    const std::string cwd = CurrentDirectory();
    if (!HasDriveLetter(cwd)) return std::nullopt;
    out.root = cwd.substr(0, 2) + "/";
    if (!IsSeparator(kitPath.front())) AppendParts(std::string_view(cwd).substr(2), true, out);
#else
    if (!IsSeparator(kitPath.front())) {
        // The current directory is native text: a backslash in it is a name's own.
        const std::string cwd = CurrentDirectory();
        if (cwd.empty()) return std::nullopt;
        AppendParts(cwd, false, out);
    }
#endif
    AppendParts(kitPath, true, out);
    return out;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<mode_t> ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode;
}

// The entries of a directory, "." and ".." left out, in byte order.
std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The entry of `dir` that `part` names, by the rules above.
std::optional<std::string> MatchPart(const std::string& dir, const std::string& part) {
    if (Exists(Join(dir, part))) return part;
    for (const auto& name : ListDirectory(dir)) {
        if (EqualNoCase(name, part)) return name;
    }
    return std::nullopt;
}

std::optional<std::string> ResolveParts(const std::string& root,
                                        const std::vector<std::string>& parts) {
    std::string path = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto mode = ModeOf(path);
        if (!mode || !S_ISDIR(*mode)) return std::nullopt;
        const auto name = MatchPart(path, parts[i]);
        if (!name) return std::nullopt;
        path = Join(path, *name);
    }
    if (!ModeOf(path)) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> Resolve(std::string_view kitPath) {
    const auto split = Split(kitPath);
    if (!split) return std::nullopt;
    auto path = ResolveParts(split->root, split->parts);
    if (path && split->trailingSeparator) {
        const auto mode = ModeOf(*path);
        if (!mode || !S_ISDIR(*mode)) return std::nullopt;
    }
    return path;
}

bool FileExists(std::string_view kitPath) {
    const auto path = Resolve(kitPath);
    if (!path) return false;
    const auto mode = ModeOf(*path);
    return mode && S_ISREG(*mode);
}

bool DirectoryExists(std::string_view kitPath) {
    const auto path = Resolve(kitPath);
    if (!path) return false;
    const auto mode = ModeOf(*path);
    return mode && S_ISDIR(*mode);
}

std::optional<BoundedFile> ReadFileBounded(std::string_view kitPath, size_t limit) {
    const auto path = Resolve(kitPath);
    if (!path) return std::nullopt;
    int fd;
    do {
        fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    BoundedFile file;
    file.bytes.reserve(std::min(static_cast<size_t>(st.st_size), limit));
    uint8_t chunk[65536];
    // One byte past the limit tells a longer file, even one that grows.
    while (file.bytes.size() <= limit) {
        const size_t want = std::min(sizeof chunk, limit + 1 - file.bytes.size());
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        file.bytes.insert(file.bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    if (file.bytes.size() > limit) {
        file.bytes.resize(limit);
        file.truncated = true;
    }
    return file;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(std::string_view kitPath) {
    // One less than the largest size, so that the byte past the limit fits.
    auto file = ReadFileBounded(kitPath, std::numeric_limits<size_t>::max() - 1);
    if (!file) return std::nullopt;
    return std::move(file->bytes);
}

std::vector<std::string> FindFiles(std::string_view kitPattern) {
    auto split = Split(kitPattern);
    if (!split || split->trailingSeparator || split->parts.empty()) return {};
    const std::string last = split->parts.back();
    if (!HasWildcard(last)) {
        const auto path = ResolveParts(split->root, split->parts);
        if (!path) return {};
        return {path->substr(path->rfind('/') + 1)};
    }
    split->parts.pop_back();
    const auto dir = ResolveParts(split->root, split->parts);
    if (!dir) return {};
    const auto mode = ModeOf(*dir);
    if (!mode || !S_ISDIR(*mode)) return {};
    std::vector<std::string> found;
    for (auto& name : ListDirectory(*dir)) {
        if (WildcardMatch(last, name)) found.push_back(std::move(name));
    }
    return found;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace trennic::platform::files
