// The trennic tool's commands register themselves here: each cmd_*.cpp adds
// one subcommand (or a global option) with a Registrar at namespace scope.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "trennic.h"

namespace trennic::cli {

struct Globals {
    std::string sim;    // --sim HOSTDIR
    std::string trace;  // --trace FILE
    bool json = false;  // --json
};

using Runner = std::function<int()>;

class Registry {
  public:
    // Adds the subcommands and options of every registered command.
    static void SetUp(CLI::App& app, Globals& globals);
    // Runs the global hooks, then the runner of the deepest chosen subcommand.
    static int Run(CLI::App& app);

    // Called from a command's setup: the runner of a (sub)subcommand.
    static void SetRunner(CLI::App* command, Runner run);
    // Called from a setup: work to do after parsing, before any command runs
    // (applies a global option). Hooks run in registration order.
    static void AddGlobalHook(std::function<void()> hook);
};

struct Registrar {
    using Setup = void (*)(CLI::App& app, Globals& globals);
    explicit Registrar(Setup setup);
};

// "E", "E:", "e:" or "\\.\E:" -> 'E'; 0 when the text names no letter.
char ParseDriveLetter(const std::string& text);
// "\\.\E:" for a letter.
std::string DevicePath(char letter);

// The letter `text` names; 0 once "trennic: <command>: '<text>' names no
// drive letter" is on stderr.
char NamedDriveLetter(const std::string& command, const std::string& text);

// A supported drive opened (shared read and write) for one query; the caller
// closes it with Trennic_CloseUSBDevice.
struct QueryDrive {
    std::string path;  // "\\.\E:"
    TN_HANDLE handle = TN_INVALID_HANDLE_VALUE;
    int exitStatus = 0;  // nonzero: not opened, and stderr says why
};
QueryDrive OpenQueryDrive(const std::string& command, const std::string& text);

// Human meaning of a kit status code.
std::string StatusMeaning(uint32_t status);
// Prints "trennic: <what>: status N (meaning)" to stderr; returns a nonzero exit status.
int ReportFailure(const std::string& what, uint32_t status);

}  // namespace trennic::cli
