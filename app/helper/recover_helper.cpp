// The one program the package's polkit action lets pkexec run as root: it
// starts the tool installed beside it with the window's recovery command
// line and refuses any other, so that the rights a user grants for a
// recovery reach nothing else the tool can do.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "frontend/privileged_run.h"

namespace {

// The tool of the same installation: the relative path from this program's
// folder to the tool's, fixed when both were built.
std::string InstalledTool() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (self.parent_path() / MENDAL_HELPER_TOOL).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string tool = InstalledTool();
    const auto command = mendal::HelperToolCommand(tool, args);
    if (tool.empty() || !command) {
        std::fputs(
            "usage: mendal-recover-helper [--drive LETTER] [--codebank /DIR] "
            "[--verify=quick|full]\n"
            "(started by the Mendal window through pkexec; it runs one recovery)\n",
            stderr);
        return 2;
    }
    std::vector<char*> out;
    out.reserve(command->size() + 1);
    for (const auto& a : *command) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    ::execv(out[0], out.data());
    std::perror(out[0]);
    return 127;
}
