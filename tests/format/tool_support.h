// Running the external FAT tools on images: fsck.fat, mtools, sfdisk.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace trennic::format {

struct ToolRun {
    int status = -1;
    std::string output;
};

inline std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

inline ToolRun RunTool(const std::string& command) {
    ToolRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) run.output.append(buf, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

inline bool HaveTool(const char* name) {
    return RunTool(std::string("command -v ") + name + " >/dev/null").status == 0;
}

// Copies sectors [from, from + count) of an image into a sparse file of
// `size` sectors, leaving zero blocks as holes.
inline bool ExtractSparse(const std::string& image, uint64_t from, uint64_t count, uint64_t size,
                          const std::string& out) {
    const int in = ::open(image.c_str(), O_RDONLY);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = in >= 0 && fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size * 512)) == 0;
    std::vector<char> block(1 << 20);
    const std::vector<char> zero(4096, 0);
    for (uint64_t done = 0; ok && done < count * 512;) {
        // Holes of the image are skipped without reading them.
        const auto here = static_cast<off_t>(from * 512 + done);
        const off_t data = ::lseek(in, here, SEEK_DATA);
        if (data < 0) break;  // nothing but a hole up to the end
        if (data > here) {
            done = std::min<uint64_t>(count * 512, static_cast<uint64_t>(data) - from * 512);
            continue;
        }
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(block.size(), count * 512 - done));
        const ssize_t got = ::pread(in, block.data(), want, here);
        if (got <= 0) break;
        for (ssize_t at = 0; ok && at < got; at += 4096) {
            const size_t len = static_cast<size_t>(std::min<ssize_t>(4096, got - at));
            if (std::memcmp(block.data() + at, zero.data(), len) == 0) continue;
            ok = ::pwrite(fd, block.data() + at, len, static_cast<off_t>(done + at)) ==
                 static_cast<ssize_t>(len);
        }
        done += static_cast<uint64_t>(got);
    }
    if (in >= 0) ::close(in);
    if (fd >= 0) ::close(fd);
    return ok;
}

// Lines of `fsck.fat -n` output other than its banner and its summary.
inline std::vector<std::string> FsckComplaints(const std::string& output) {
    static const std::regex banner(R"(^fsck\.fat \d.*)");
    static const std::regex summary(R"(^.*: \d+ files, \d+/\d+ clusters$)");
    std::vector<std::string> complaints;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || std::regex_match(line, banner) || std::regex_match(line, summary)) {
            continue;
        }
        complaints.push_back(line);
    }
    return complaints;
}

}  // namespace trennic::format
