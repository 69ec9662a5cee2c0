// `trennic completion bash`: the script, loaded into bash, completes the
// tool's own commands and options.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// COMPREPLY for the words typed so far (the last one is being completed).
std::string Complete(const std::string& words) {
    // The words are pasted into the COMP_WORDS array as they are, so a caller must give plain
    // shell words without blanks or quotes inside them. For "trennic re" the array has two entries
    // and COMP_CWORD becomes 1, the index of "re". The replies come back joined by blanks.
    const std::string script = "source <('" TRENNIC_CLI_PATH
                               "' completion bash) || exit 3; "
                               "COMP_WORDS=(" +
                               words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _trennic; "
                               "echo \"${COMPREPLY[*]}\"";
    // popen hands the line to sh, which must pass the script to bash untouched. Inside single
    // quotes a quote becomes '\'': close, escaped quote, reopen.
    const std::string cmd = "cd /tmp && bash -c '" + [&] {
        std::string quoted;
        for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted;
    }() + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        // A failed script yields this marker instead of the partial output, so it cannot pass for
        // a short reply.
        if (::pclose(p) != 0) return "<bash failed>";
    }
    // echo adds one newline, which the expected replies do not have.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(CompletionCommand, CompletesCommandsOptionsAndFolders) {
    struct Case {
        const char* words;
        const char* reply;
    };
    const Case cases[] = {
        {"trennic re", "readonly recover"},
        {"trennic --sim /tmp si", "sim"},
        {"trennic sim cr", "create"},
        {"trennic --json recover --c", "--codebank"},
        {"trennic recover --wait --codebank /nonexistent-fol", ""},
        {"trennic comp", "completion"},
        {"trennic --ver", "--version"},
    };
    for (const auto& c : cases) EXPECT_EQ(Complete(c.words), c.reply) << c.words;
}

TEST(CompletionCommand, OnlyKnownShells) {
    EXPECT_NE(std::system("'" TRENNIC_CLI_PATH "' completion fish >/dev/null 2>&1"), 0);
}

}  // namespace
