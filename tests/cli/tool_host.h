// Runs the built tool against a virtual host made from a description, and
// keeps what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace mendal::testing {

namespace fs = std::filesystem;

// The constructor makes a private temporary folder, writes the description there as JSON and has
// the tool itself build the host from it. Later runs go through the shell with their output sent
// to two files, which are read back into out and err. Each run replaces that text, so it belongs
// to the latest run, at first the creating one. A constructor returns no status, so a test asks
// Made() before it relies on the host.
inline std::string SourceDir() {
    const char* dir = std::getenv("TRENNIC_SOURCE_DIR");
    return dir ? dir : ".";
}

inline std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
// lines.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A folder with a virtual host made by the tool from a description.
class ToolHost {
  public:
    // A whole description file: {"host": ..., "drives": [...]}.
    struct Description {
        nlohmann::json whole;
    };
    // Both constructors start from JSON; the Description wrapper is what tells a whole file from a
    // single drive.
    explicit ToolHost(const nlohmann::json& drive)
        : ToolHost(Description{
              {{"host", nlohmann::json::object()}, {"drives", nlohmann::json::array({drive})}}}) {}
    explicit ToolHost(const Description& description) {
        char pattern[] = "/tmp/trennic-cli-XXXXXX";
        if (!::mkdtemp(pattern)) {
            ADD_FAILURE() << "cannot make a temporary folder";
            return;
        }
        root_ = pattern;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the tool reads it.
        std::ofstream(root_ / "host.json") << description.whole.dump();
        status_ = Run(
            {"sim", "create", "--from", (root_ / "host.json").string(), (root_ / "host").string()});
    }
    ~ToolHost() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    bool Made() const { return status_ == 0; }

    // Runs the tool with the host; stdout and stderr are kept.
    int Run(const std::vector<std::string>& args, bool withHost = false) {
        std::string cmd = Quote(TRENNIC_CLI_PATH);
        if (withHost) cmd += " --sim " + Quote((root_ / "host").string());
        for (const auto& a : args) cmd += " " + Quote(a);
        // Empty standard input means that a prompt meets end of file instead of hanging the test.
        cmd += " </dev/null >" + Quote((root_ / "out").string()) + " 2>" +
               Quote((root_ / "err").string());
        const int rc = std::system(cmd.c_str());
        out = ReadFile(root_ / "out");
        err = ReadFile(root_ / "err");
        // system() gives a wait status, not an exit code: on Linux, exit code 3 arrives as 768 and
        // is unpacked here. -1 means no normal exit.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::string TracePath() const { return (root_ / "trace").string(); }
    std::string HostDir() const { return (root_ / "host").string(); }
    std::string Scratch(const std::string& name) const { return (root_ / name).string(); }

    std::string out, err;

  private:
    fs::path root_;
    int status_ = -1;
};

}  // namespace mendal::testing
