// trennic scan: every drive letter behind which a supported controller
// answers, with its serial text, kind and LUN.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

// Runs one scan of the drives and prints the entries as a table or, with JSON output on, as an
// array. The runner registered at the end fills a fixed list, and the small helpers above it turn
// the raw fields of an entry into text for both forms. Finding no drive is not an error: the
// command still returns 0.
const char* KindName(unsigned char kind) {
    switch (kind) {
        case 2:
            return "write-protected";
        case 3:
            return "writable";
        case 4:
            return "image";
        default:
            return "unknown";
    }
}

// The serial field as printable text (it is at most 25 bytes, NUL-padded).
std::string SerialText(const DiskList& entry) {
    std::string text;
    for (size_t i = 0; i < sizeof entry.SerialNumber && entry.SerialNumber[i] != 0; ++i) {
        const unsigned char c = entry.SerialNumber[i];
        // Bytes outside printable ASCII become escapes, so 0x07 shows as the four characters \x07.
        // The result is plain ASCII, which keeps control codes off the terminal and is valid in
        // JSON.
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

// The path may fill its field without a NUL, so the length is bounded by the array.
std::string PathText(const DiskList& entry) {
    return std::string(entry.DevicePath, strnlen(entry.DevicePath, sizeof entry.DevicePath));
}

Registrar reg{[](CLI::App& app, Globals& g) {
    auto* sub = app.add_subcommand("scan", "List every drive with a supported controller");
    Registry::SetRunner(sub, [&g] {
        // Room for the two passes of the old hosts as well as the 24 letters.
        std::vector<DiskList> list(32);
        uint32_t result = 0;
        const uint32_t n = Trennic_ScanDiskInfo(list.data(), &result);
        // This comes before the test for no drives, so JSON readers get an empty array and not a
        // sentence.
        if (g.json) {
            nlohmann::json out = nlohmann::json::array();
            for (uint32_t i = 0; i < n; ++i) {
                const auto& e = list[i];
                out.push_back({{"path", PathText(e)},
                               {"letter", std::string(1, e.DevicePath[4])},
                               {"serial", SerialText(e)},
                               {"kind", KindName(e.DriveKind)},
                               {"kindCode", e.DriveKind},
                               {"lun", e.LunIndex}});
            }
            std::printf("%s\n", out.dump(2).c_str());
            return 0;
        }
        if (n == 0) {
            std::printf("no supported drive found\n");
            return 0;
        }
        std::printf("%-8s %-26s %-16s %s\n", "DRIVE", "SERIAL", "KIND", "LUN");
        for (uint32_t i = 0; i < n; ++i) {
            const auto& e = list[i];
            std::printf("%-8s %-26s %-16s %u\n", PathText(e).c_str(), SerialText(e).c_str(),
                        KindName(e.DriveKind), unsigned{e.LunIndex});
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
