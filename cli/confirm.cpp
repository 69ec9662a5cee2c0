/*
 * Asks on the terminal before a drive is erased and turns the reply into a status, where 0 means
 * go on and anything else is the exit status to end with. Questions and reasons go to stderr,
 * replies come from stdin, and whether stdin is a terminal decides between asking and refusing.
 * For a single recovery the drive is settled first, by name, by choice or by the kit's own search,
 * and then put through the general erase question.
 */
#include "cli/confirm.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "cli/command.h"
#include "frontend/drive_line.h"

namespace trennic::cli {
namespace {

// End of input gives an empty string, which the callers here take as a no; the newline stands in
// for the Enter that never came.
std::string Answer() {
    static_cast<void>(std::fflush(stderr));
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::fputs("\n", stderr);
        return {};
    }
    return answer;
}

}  // namespace

bool CanAsk() {
    return isatty(STDIN_FILENO) != 0;
}

int ConfirmErase(const std::string& command, const std::string& drivePath, bool yes,
                 const std::string& what, std::optional<uint64_t> sectors) {
    const bool ask = !yes && CanAsk();
    const std::string line = mendal::DescribeDrive(
        drivePath, ask ? mendal::DriveLook::AllDrives : mendal::DriveLook::ThisDriveOnly, sectors);
    // The question names the drive itself; without one, this line does.
    if (!ask) std::fprintf(stderr, "trennic: %s: drive %s\n", command.c_str(), line.c_str());
    if (yes) return 0;
    if (!ask) {
        std::fprintf(stderr,
                     "trennic: %s: it erases %s; without a terminal to ask on, give --yes "
                     "(nothing was written)\n",
                     command.c_str(), drivePath.c_str());
        return kExitRefused;
    }
    std::fprintf(stderr, "This erases %s: %s.\nType yes to go on: ", line.c_str(), what.c_str());
    const std::string answer = Answer();
    // The match is exact and lower-case: "Yes", or "y" with a blank after it, declines.
    if (answer == "yes" || answer == "y") return 0;
    std::fprintf(stderr, "trennic: %s: nothing was written\n", command.c_str());
    return kExitDeclined;
}

char ChooseDrive(const std::string& command, const std::vector<char>& letters, int& exitStatus) {
    exitStatus = 0;
    if (letters.size() == 1) return letters.front();
    std::string list;
    for (const char l : letters) list += std::string(list.empty() ? "" : ", ") + l + ":";
    if (!CanAsk()) {
        std::fprintf(stderr,
                     "trennic: %s: %zu supported drives (%s); name one with --drive, or give "
                     "--all\n",
                     command.c_str(), letters.size(), list.c_str());
        exitStatus = kExitRefused;
        return 0;
    }
    std::fprintf(stderr, "%zu supported drives:\n", letters.size());
    for (const char l : letters) {
        std::fprintf(
            stderr, "  %s\n",
            mendal::DescribeDrive(std::string(1, l), mendal::DriveLook::AllDrives).c_str());
    }
    std::fprintf(stderr, "Which drive (%s)? ", list.c_str());
    const std::string answer = Answer();
    std::string t = answer;
    // "e:" loses its colon here, becomes 'E' below and must then match a listed letter. Any longer
    // reply matches nothing and declines.
    if (t.size() == 2 && t[1] == ':') t.pop_back();
    if (t.size() == 1) {
        const char chosen = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
        for (const char l : letters) {
            if (l == chosen) return l;
        }
    }
    std::fprintf(stderr, "trennic: %s: '%s' is none of %s; nothing was written\n", command.c_str(),
                 answer.c_str(), list.c_str());
    exitStatus = kExitDeclined;
    return 0;
}

std::vector<char> SupportedDriveLetters() {
    std::vector<DiskList> list(TN_DISK_MAP2_ENTRIES + 8);
    uint32_t ignored = 0;
    // Capped at the buffer's size, so the loop cannot read past `list` whatever count the scan
    // returns.
    const uint32_t n = std::min<uint32_t>(Trennic_ScanDiskInfo(list.data(), &ignored),
                                          static_cast<uint32_t>(list.size()));
    std::map<std::string, char> bySerial;
    std::vector<char> letters;
    for (uint32_t i = 0; i < n; ++i) {
        const DiskList& e = list[i];
        // The length is bounded by the field, so a serial number that fills it without a
        // terminator is still read correctly.
        const std::string serial(
            reinterpret_cast<const char*>(e.SerialNumber),
            strnlen(reinterpret_cast<const char*>(e.SerialNumber), sizeof e.SerialNumber));
        // The first letter seen for a serial number stands for the drive. If E and F share a
        // serial and G has none, the result is E and G: an entry without a serial is kept, as
        // nothing ties it to another letter. An image LUN with a serial is dropped before that
        // serial enters the map, so it cannot displace another letter of the same drive.
        if (!serial.empty() && (e.DriveKind == TN_DRIVE_KIND_IMAGE_LUN ||
                                !bySerial.emplace(serial, e.DevicePath[4]).second)) {
            continue;
        }
        letters.push_back(e.DevicePath[4]);
    }
    return letters;
}

// `letter` is input and output: 0 means none was named, and it is set only when a person picks
// among several drives. With one drive or none it stays 0 for the caller.
int ConfirmRecovery(bool yes, char& letter) {
    if (letter == 0) {
        const std::vector<char> letters = SupportedDriveLetters();
        if (letters.size() > 1) {
            int exitStatus = 0;
            letter = ChooseDrive("recover", letters, exitStatus);
            if (letter == 0) return exitStatus;
        }
    }
    std::string path;
    if (letter != 0) {
        path = DevicePath(letter);
    } else {
        // The drive the run itself will find; none: the run says so.
        _SDeviceInfo_4RecoveryAndUdate rec{};
        rec.hDevice = TN_INVALID_HANDLE_VALUE;
        if (Trennic_GetDrvName(&rec) != TN_OK) return 0;
        path.assign(rec.szDrvName, strnlen(rec.szDrvName, sizeof rec.szDrvName));
    }
    return ConfirmErase("recover", path, yes);
}

int ConfirmRecoverAll(bool yes, const std::vector<char>& letters) {
    if (yes) return 0;
    // Tested before the empty list, so without a terminal or --yes the run is refused even when no
    // drive was found.
    if (!CanAsk()) {
        std::fprintf(stderr,
                     "trennic: recover: --all erases every supported drive; without a terminal "
                     "to ask on, give --yes (nothing was written)\n");
        return kExitRefused;
    }
    if (letters.empty()) return 0;
    std::fprintf(stderr, "This erases every one of these drives:\n");
    for (const char l : letters) {
        std::fprintf(
            stderr, "  %s\n",
            mendal::DescribeDrive(std::string(1, l), mendal::DriveLook::AllDrives).c_str());
    }
    std::fprintf(stderr, "Type yes to go on: ");
    const std::string answer = Answer();
    if (answer == "yes" || answer == "y") return 0;
    std::fprintf(stderr, "trennic: recover: nothing was written\n");
    return kExitDeclined;
}

}  // namespace trennic::cli
