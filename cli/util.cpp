/*
 * Reads a drive letter as the user typed it, builds the volume path from it and opens the drive
 * for a query, reporting failures on stderr. OpenQueryDrive chains these steps and sets exitStatus
 * to 2 when the text names no letter, or to 1 when the open fails.
 */
#include <cctype>
#include <cstdio>

#include "cli/command.h"

namespace trennic::cli {

char ParseDriveLetter(const std::string& text) {
    std::string t = text;
    // With the device prefix dropped, "\\.\e:", "e:" and "e" all give 'E'. A path such as "e:\" is
    // three characters long and gives 0.
    if (t.rfind("\\\\.\\", 0) == 0) t = t.substr(4);
    if (t.empty() || t.size() > 2) return 0;
    if (t.size() == 2 && t[1] != ':') return 0;
    // isalpha and toupper are undefined for negative values other than EOF, which a plain char can
    // hold.
    unsigned char c = static_cast<unsigned char>(t[0]);
    if (!std::isalpha(c)) return 0;
    return static_cast<char>(std::toupper(c));
}

std::string DevicePath(char letter) {
    return std::string("\\\\.\\") + letter + ":";
}

char NamedDriveLetter(const std::string& command, const std::string& text) {
    const char letter = ParseDriveLetter(text);
    if (letter == 0) {
        std::fprintf(stderr, "trennic: %s: '%s' names no drive letter\n", command.c_str(),
                     text.c_str());
    }
    return letter;
}

QueryDrive OpenQueryDrive(const std::string& command, const std::string& text) {
    QueryDrive drive;
    const char letter = NamedDriveLetter(command, text);
    if (letter == 0) {
        drive.exitStatus = 2;
        return drive;
    }
    drive.path = DevicePath(letter);
    drive.handle =
        Trennic_OpenUSBDevice(drive.path.c_str(), TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
    if (drive.handle == TN_INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "trennic: %s: no supported drive at %s\n", command.c_str(),
                     drive.path.c_str());
        drive.exitStatus = 1;
    }
    return drive;
}

int ReportFailure(const std::string& what, uint32_t status) {
    std::fprintf(stderr, "trennic: %s: status %u (%s)\n", what.c_str(), status,
                 StatusMeaning(status).c_str());
    return 1;
}

}  // namespace trennic::cli
