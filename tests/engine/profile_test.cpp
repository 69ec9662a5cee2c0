// The catalogue reader answers like the Windows profile-string reader.
#include <gtest/gtest.h>

#include "engine/profile.h"

namespace trennic::engine {
namespace {

// Puts small catalogue texts through ProfileText and compares what Get returns for a section and
// key. A section or key that is not found gives "NONE", whereas a key with nothing after the
// equals sign gives an empty string, so callers can tell the two apart. The length limit and a
// file that cannot be opened are checked separately.
struct Case {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
};

// The first 99 characters are x and the other 21 are y, so a cut at the wrong place shows as a
// stray y or a missing x.
const std::string k99(99, 'x');
const std::string k120 = std::string(99, 'x') + std::string(21, 'y');

TEST(ProfileText, AnswersLikeTheProfileReader) {
    const std::string longLine = "[S]\nK=" + k120 + "\n";
    const Case cases[] = {
        {"plain", "[MAIN]\nVER00=A1B2C3D\n", "MAIN", "VER00", "A1B2C3D"},
        {"section case", "[main]\nVER00=X\n", "MAIN", "VER00", "X"},
        {"key case", "[MAIN]\nver00=X\n", "MAIN", "VER00", "X"},
        {"blanks trimmed", "[ MAIN ]\n  VER00 \t=  X Y \t\n", "MAIN", "VER00", "X Y"},
        {"crlf", "[MAIN]\r\nVER00=X\r\n", "MAIN", "VER00", "X"},
        {"missing key", "[MAIN]\nVER01=X\n", "MAIN", "VER00", "NONE"},
        {"missing section", "[OTHER]\nVER00=X\n", "MAIN", "VER00", "NONE"},
        {"empty file", "", "MAIN", "VER00", "NONE"},
        {"empty value", "[MAIN]\nVER00=\n", "MAIN", "VER00", ""},
        {"quotes removed", "[MAIN]\nVER00=\"A B\"\n", "MAIN", "VER00", "A B"},
        {"lone quote kept", "[MAIN]\nVER00=\"A\n", "MAIN", "VER00", "\"A"},
        {"first key counts", "[MAIN]\nVER00=first\nVER00=second\n", "MAIN", "VER00", "first"},
        {"first section counts", "[MAIN]\nA=1\n[MAIN]\nVER00=second\n", "MAIN", "VER00", "NONE"},
        {"comment", "[MAIN]\n;VER00=X\n  ; VER00=Y\n", "MAIN", "VER00", "NONE"},
        {"no equals is no key", "[MAIN]\nVER00\nVER00 X\n", "MAIN", "VER00", "NONE"},
        {"value keeps later equals", "[MAIN]\nVER00=a=b\n", "MAIN", "VER00", "a=b"},
        {"key before any section", "VER00=X\n[MAIN]\n", "MAIN", "VER00", "NONE"},
        {"key in the next section", "[MAIN]\n[OTHER]\nVER00=X\n", "MAIN", "VER00", "NONE"},
        {"unclosed section header", "[MAIN\nVER00=X\n", "MAIN", "VER00", "X"},
        {"no final newline", "[MAIN]\nVER00=X", "MAIN", "VER00", "X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileText(c.text).Get(c.section, c.key), c.expected) << c.name;
    }
    // Exactly 99 characters pass uncut; the next check goes over the limit with 120.
    EXPECT_EQ(ProfileText("[S]\nK=" + k99 + "\n").Get("S", "K"), k99);
    EXPECT_EQ(ProfileText(longLine).Get("S", "K"), k99) << "cut to 99 characters";
}

TEST(ProfileText, MissingFileGivesNothing) {
    // A file that cannot be opened gives an empty optional, not an empty profile that would answer
    // "NONE" to each question.
    EXPECT_FALSE(LoadProfile("/nonexistent/dir/CBVer.ini").has_value());
}

}  // namespace
}  // namespace trennic::engine
