/*
 * Checks the status texts of the command line against the public header itself: the statuses are
 * parsed out of trennic.h at run time and StatusMeaning is asked about each value. The header is
 * looked up under TRENNIC_SOURCE_DIR, or under the working directory when that variable is not
 * set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/command.h"

namespace trennic::cli {
namespace {

// Every status the public header names, read from the header itself so that
// a status added there without a text here fails.
std::set<std::pair<std::string, uint32_t>> HeaderStatuses() {
    const char* root = std::getenv("TRENNIC_SOURCE_DIR");
    std::ifstream header(std::string(root != nullptr ? root : ".") + "/include/trennic.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    std::set<std::pair<std::string, uint32_t>> found;
    const std::regex entry(R"(\b(TN_(?:OK|ERR_\w+))\s*=\s*(0x[0-9A-Fa-f]+|\d+))");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), entry);
         it != std::sregex_iterator(); ++it) {
        // Base 0 lets stoul read both forms the pattern accepts, 0x1F as hexadecimal and 12 as
        // decimal.
        found.emplace((*it)[1].str(),
                      static_cast<uint32_t>(std::stoul((*it)[2].str(), nullptr, 0)));
    }
    return found;
}

TEST(StatusText, EveryStatusOfTheHeaderHasItsText) {
    const auto statuses = HeaderStatuses();
    // A header that cannot be opened gives an empty set, and without this bound the loop below
    // would then pass having checked nothing.
    ASSERT_GT(statuses.size(), 40u);
    for (const auto& [name, value] : statuses) {
        EXPECT_NE(StatusMeaning(value), "unknown status") << name << " = " << value;
    }
}

TEST(StatusText, AValueNoStatusHasIsUnknown) {
    EXPECT_EQ(StatusMeaning(0xFFFF1234u), "unknown status");
    EXPECT_EQ(StatusMeaning(TN_OK), "success");
}

}  // namespace
}  // namespace trennic::cli
