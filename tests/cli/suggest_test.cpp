// The nearest known word to a typo: what counts as a slip of the keyboard.
#include "cli/suggest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Typos, TheNearestNameIsSuggested) {
    using trennic::cli::Nearest;
    const std::vector<std::string> commands = {"recover", "readonly", "format", "find", "scan"};
    struct Case {
        std::string word;
        std::optional<std::string> nearest;
    };
    const Case cases[] = {
        {"reocver", "recover"},                      // two letters swapped
        {"recovr", "recover"},                       // one left out
        {"fromat", "format"},   {"rec", "recover"},  // the start of one name only
        {"re", std::nullopt},                        // the start of two
        {"sacn", "scan"},       {"frobnicate", std::nullopt}, {"x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Nearest(c.word, commands), c.nearest) << c.word;
    EXPECT_EQ(trennic::cli::EditDistance("reocver", "recover"), 1u);
    EXPECT_EQ(trennic::cli::EditDistance("", "scan"), 4u);
}

}  // namespace
