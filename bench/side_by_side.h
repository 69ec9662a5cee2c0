// Side-by-side runs for the benchmarks: work in a child process with its
// wall time and peak memory, and mkfs.fat on an image file.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace trennic::bench {

using Clock = std::chrono::steady_clock;

struct Sample {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs `work` in a child process; wall time from fork to exit, peak memory
// of the child alone.
template <typename F>
inline Sample InChild(F&& work) {
    Sample s;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return s;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.peakKiB = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

inline bool RunMkfs(const std::string& image, uint32_t sectors, uint32_t cluster, bool fat32) {
    {
        FILE* f = std::fopen(image.c_str(), "w");
        if (f == nullptr) return false;
        const bool sized =
            ::ftruncate(::fileno(f), static_cast<off_t>(uint64_t{sectors} * 512)) == 0;
        std::fclose(f);
        if (!sized) return false;
    }
    const std::string clusterText = std::to_string(cluster);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execlp("mkfs.fat", "mkfs.fat", "-F", fat32 ? "32" : "16", "-S", "512", "-s",
                 clusterText.c_str(), "-R", "32", "-f", "2", image.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace trennic::bench
