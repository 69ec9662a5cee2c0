// Shared pieces of `trennic older ...`: the subcommand itself, opening the
// drive, pattern names, and the progress bar of long transfers.
#pragma once

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/drive_hold.h"
#include "trennic.h"

namespace trennic::cli {

// `trennic older` and, for one release more, its former name `trennic legacy`
// (hidden): the subcommands go on both. Made by whichever file registers first.
std::vector<CLI::App*> OlderCommands(CLI::App& app);

// The drive on DRIVE opened for the older functions; closed at the end. A
// command that changes the drive holds its claim from before the open to
// after the close.
class OlderDrive {
  public:
    enum class Use { Read, Change };
    OlderDrive(const std::string& command, const std::string& text, Use use = Use::Read);
    ~OlderDrive();
    OlderDrive(const OlderDrive&) = delete;
    OlderDrive& operator=(const OlderDrive&) = delete;

    bool Opened() const { return handle_ != TN_INVALID_HANDLE_VALUE; }
    int ExitStatus() const { return exitStatus_; }
    TN_HANDLE Handle() const { return handle_; }
    const std::string& Path() const { return path_; }

  private:
    std::unique_ptr<DriveHold> hold_;  // released after the handle is closed
    TN_HANDLE handle_ = TN_INVALID_HANDLE_VALUE;
    int exitStatus_ = 0;
    std::string path_;
};

// "none" 0, "5a-a5" 1, "a5-5a" 2, "55-aa" 3, "aa-55" 4, "zeros" 5, "ones" 6,
// "ramp" 7; -1 for any other name.
int PatternByName(const std::string& name);
std::string PatternNames();

// A bar on stderr while stderr is a terminal; silent otherwise.
class ProgressBar {
  public:
    explicit ProgressBar(bool enabled) : shown_(enabled && isatty(STDERR_FILENO)) {}
    ~ProgressBar() { Done(); }
    void Update(uint64_t done, uint64_t total);
    void Done();

  private:
    bool shown_;
    bool drawn_ = false;
    int last_ = -1;
};

// Runs `steps` of kit work with a bar; the first failing status ends it.
template <typename Step>
uint32_t RunTransfer(uint64_t total, bool bar, Step step) {
    ProgressBar progress(bar);
    constexpr uint64_t kChunk = 2048;  // sectors per kit call: 1 MiB
    for (uint64_t done = 0; done < total;) {
        const uint32_t n = static_cast<uint32_t>(std::min(kChunk, total - done));
        if (const uint32_t status = step(done, n); status != TN_OK) return status;
        done += n;
        progress.Update(done, total);
    }
    return TN_OK;
}

}  // namespace trennic::cli
