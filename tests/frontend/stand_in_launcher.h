// A stand-in for pkexec: runs (or refuses) what it is given, and keeps the
// arguments it got.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mendal::testing {

// A shell script with `body`, in a scratch folder.
class Launcher {
  public:
    explicit Launcher(const std::string& body) {
        char pattern[] = "/tmp/trennic-launcher-XXXXXX";
        dir_ = ::mkdtemp(pattern) ? pattern : "";
        path_ = dir_ / "pkexec";
        std::ofstream(path_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args").string()
                             << "'\n"
                             << body << "\n";
        ::chmod(path_.c_str(), 0755);
    }
    ~Launcher() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path() const { return path_.string(); }
    // The arguments it was started with, one per line.
    std::vector<std::string> Args() const {
        std::vector<std::string> args;
        std::ifstream in(dir_ / "args");
        for (std::string a; std::getline(in, a);) args.push_back(a);
        return args;
    }

  private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

}  // namespace mendal::testing
