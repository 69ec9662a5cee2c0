/*
 * Builds a one-line description of a drive out of separate queries, each of which may come back
 * with nothing. DescribeDrive reduces its argument to a letter, ReadDriveFacts asks for the size
 * and node on that letter's volume path, and with DriveLook::AllDrives it adds the serial and USB
 * position, which are found by going through the other drives too. DriveLine then prints whichever
 * facts were found. A handle opened here is closed by the function that opened it, and no state is
 * kept between calls.
 */
#include "frontend/drive_line.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "frontend/check_text.h"
#include "trennic.h"

namespace mendal {
namespace {

std::string VolumePath(char letter) {
    return std::string("\\\\.\\") + letter + ":";
}

std::string Printable(const unsigned char* bytes, size_t size) {
    std::string text;
    // Stops at the first zero byte or at the end of the field, so the field needs no terminator;
    // "AB12  " comes out as "AB12".
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) text += static_cast<char>(bytes[i]);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::optional<uint64_t> ReadSectors(const std::string& path) {
    const TN_HANDLE h =
        Trennic_OpenUSBDevice(path.c_str(), TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
    if (h == TN_INVALID_HANDLE_VALUE) return std::nullopt;
    const uint32_t sectors = Trennic_GetMemoryCapacity(h);
    Trennic_CloseUSBDevice(h);
    // A capacity of zero counts as no answer, so the line says "size unknown" and not a size of
    // nothing.
    if (sectors == 0) return std::nullopt;
    return sectors;
}

// The serial of the drive's first LUN, as the scan reads it.
std::string ReadSerial(const std::string& path) {
    std::vector<DiskList> list(32);
    uint32_t result = 0;
    const uint32_t n = Trennic_ScanDiskInfo(list.data(), &result);
    for (uint32_t i = 0; i < n && i < list.size(); ++i) {
        const DiskList& e = list[i];
        // The match is exact, so `path` must have the form VolumePath gives; strnlen bounds the
        // read when the path fills its whole field.
        if (path == std::string(e.DevicePath, strnlen(e.DevicePath, sizeof e.DevicePath))) {
            return Printable(e.SerialNumber, sizeof e.SerialNumber);
        }
    }
    return {};
}

// The topology match names device paths; the drive's letter is that of its
// first LUN.
void ReadPosition(char letter, DriveFacts& facts) {
    std::vector<SDiskMap2> map(TN_DISK_MAP2_ENTRIES);
    TN_GetDiskList2(map.data());
    for (uint32_t i = 0; i < map.size(); ++i) {
        if (map[i].dwPresent != 1) continue;
        const TN_HANDLE h =
            Trennic_OpenUSBDevice(map[i].szDevicePath, TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
        if (h == TN_INVALID_HANDLE_VALUE) continue;
        char shown = 0;
        const bool same = Trennic_GetLUNDriveLetter(h, 0, &shown) == TN_OK && shown == letter;
        Trennic_CloseUSBDevice(h);
        SPortInfo2 info{};
        // The three position facts are set together or not at all, because DriveLine prints hub
        // and port on the strength of `position` alone.
        if (!same || TN_GetPortInfo2(i, &info) != TN_OK) continue;
        facts.position = i;
        facts.hubIndex = info.dwHubIndex;
        facts.portNumber = info.dwPortNumber;
        return;
    }
}

char LetterOf(const std::string& text) {
    // "\\.\e:" loses its prefix, passes as "e:" and gives 'E'; "/dev/sdb" is too long and gives 0,
    // which DescribeDrive takes as "show the text as it came".
    std::string t = text;
    if (t.rfind("\\\\.\\", 0) == 0) t = t.substr(4);
    if (t.empty() || t.size() > 2 || (t.size() == 2 && t[1] != ':')) return 0;
    const auto c = static_cast<unsigned char>(t[0]);
    return std::isalpha(c) ? static_cast<char>(std::toupper(c)) : 0;
}

}  // namespace

DriveFacts ReadDriveFacts(char letter, DriveLook look, std::optional<uint64_t> sectors) {
    DriveFacts facts;
    facts.letter = letter;
    const std::string path = VolumePath(letter);
    facts.sectors = sectors ? sectors : ReadSectors(path);
    char node[260] = {};
    if (Trennic_GetNativeDiskName(path.c_str(), node, sizeof node) == TN_OK) facts.node = node;
    if (look == DriveLook::AllDrives) {
        facts.serial = ReadSerial(path);
        ReadPosition(letter, facts);
    }
    return facts;
}

std::string DriveLine(const DriveFacts& facts) {
    std::string line = std::string(1, facts.letter) + ": (" + VolumePath(facts.letter) + ")";
    line += facts.sectors ? " " + SizeText(*facts.sectors) : std::string(" size unknown");
    if (!facts.serial.empty()) line += ", serial " + facts.serial;
    if (!facts.node.empty()) line += ", " + facts.node;
    if (facts.position) {
        line += ", USB position " + std::to_string(*facts.position) + " (hub " +
                std::to_string(facts.hubIndex) + " port " + std::to_string(facts.portNumber) + ")";
    }
    return line;
}

std::string DescribeDrive(const std::string& pathOrLetter, DriveLook look,
                          std::optional<uint64_t> sectors) {
    const char letter = LetterOf(pathOrLetter);
    if (letter == 0) return pathOrLetter;
    return DriveLine(ReadDriveFacts(letter, look, sectors));
}

}  // namespace mendal
