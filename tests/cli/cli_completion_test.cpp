// `trennic completion bash`: the script, loaded into bash, completes the
// tool's own commands and options.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// COMPREPLY for the words typed so far (the last one is being completed).
std::string Complete(const std::string& words) {
    const std::string script = "source <('" TRENNIC_CLI_PATH
                               "' completion bash) || exit 3; "
                               "COMP_WORDS=(" +
                               words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _trennic; "
                               "echo \"${COMPREPLY[*]}\"";
    const std::string cmd = "cd /tmp && bash -c '" + [&] {
        std::string quoted;
        for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted;
    }() + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        if (::pclose(p) != 0) return "<bash failed>";
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(CompletionCommand, CompletesCommandsOptionsAndFolders) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/trennic-completion-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    fs::create_directory(dir + "/alpha");
    std::ofstream(dir + "/apple.txt") << "x";
    struct Case {
        std::string words;
        std::string reply;
    };
    const Case cases[] = {
        // A folder option offers folders only; a file option offers files too.
        {"trennic recover --codebank " + dir + "/a", dir + "/alpha"},
        {"trennic --trace " + dir + "/ap", dir + "/apple.txt"},
        {"trennic re", "readonly recover report"},
        {"trennic --sim /tmp si", "sim"},
        {"trennic sim cr", "create"},
        // The global options of that start count after the command too.
        {"trennic --json recover --c", "--codebank --check-vid --check-pid"},
        {"trennic comp", "completion"},
        {"trennic --ver", "--version"},
    };
    for (const auto& c : cases) EXPECT_EQ(Complete(c.words), c.reply) << c.words;
    fs::remove_all(dir);
}

TEST(CompletionCommand, CompletesOptionValuesAndDrives) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/trennic-completion-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string host = std::string(pattern) + "/host";
    ASSERT_EQ(std::system(("'" TRENNIC_CLI_PATH "' sim create " + host +
                           " --letter G >/dev/null && '" TRENNIC_CLI_PATH "' sim add " + host +
                           " --letter K >/dev/null")
                              .c_str()),
              0);
    struct Case {
        std::string words;
        std::string reply;
    };
    // The tool itself as the first word: the drives come from its scan.
    const std::string tool = "'" TRENNIC_CLI_PATH "' --sim " + host;
    const Case cases[] = {
        {"trennic format --fs fat", "fat32 fat16"},
        {"trennic verify E --pattern a", "a5-5a aa-55"},
        {"trennic key format E data=100,h", "data=100,hidden="},
        {"trennic key format E ''", "hidden= data= protected= image="},
        // Global options after the command, as the tool takes them there.
        {"trennic scan --js", "--json"},
        {"trennic format E --trace /nonexistent-dir/x --l", "--label"},
        {tool + " format ''", "G K"},
        {tool + " recover --drive ''", "G K"},
        {tool + " key format ''", "G K"},
        {tool + " format G --fs ''", "fat32 fat16 auto"},
    };
    for (const auto& c : cases) EXPECT_EQ(Complete(c.words), c.reply) << c.words;
    fs::remove_all(pattern);
}

TEST(CompletionCommand, OnlyKnownShells) {
    EXPECT_NE(std::system("'" TRENNIC_CLI_PATH "' completion fish >/dev/null 2>&1"), 0);
}

}  // namespace
