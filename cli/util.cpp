#include <cctype>
#include <cstdio>

#include "cli/command.h"

namespace trennic::cli {

char ParseDriveLetter(const std::string& text) {
    std::string t = text;
    if (t.rfind("\\\\.\\", 0) == 0) t = t.substr(4);
    if (t.empty() || t.size() > 2) return 0;
    if (t.size() == 2 && t[1] != ':') return 0;
    unsigned char c = static_cast<unsigned char>(t[0]);
    if (!std::isalpha(c)) return 0;
    return static_cast<char>(std::toupper(c));
}

std::string DevicePath(char letter) {
    return std::string("\\\\.\\") + letter + ":";
}

int ReportFailure(const std::string& what, uint32_t status) {
    std::fprintf(stderr, "trennic: %s: status %u (%s)\n", what.c_str(), status,
                 StatusMeaning(status).c_str());
    return 1;
}

}  // namespace trennic::cli
