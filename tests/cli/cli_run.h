// Runs the built tool with arguments and collects its exit status and output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace trennic::testing {

// Passes the arguments to the shell as they stand, so callers quote where needed, and reads both
// streams back from temporary files that it then deletes.
struct Run {
    int status = -1;
    std::string out, err;
};

inline Run Tool(const std::string& args) {
    static int counter = 0;
    // Process id and counter keep parallel test processes and successive calls from sharing files.
    const std::string base =
        std::filesystem::temp_directory_path() /
        ("trennic-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    const std::string command =
        std::string(TRENNIC_CLI_PATH) + " " + args + " >" + base + ".out 2>" + base + ".err";
    Run run;
    const int raw = std::system(command.c_str());
    // Without a normal exit there is no exit code to extract, so -1 stands for that.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(base + ".out"), err(base + ".err");
    run.out.assign(std::istreambuf_iterator<char>(out), {});
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove(base + ".out");
    std::filesystem::remove(base + ".err");
    return run;
}

}  // namespace trennic::testing
