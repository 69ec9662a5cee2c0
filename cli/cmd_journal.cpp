// trennic journal list|show|remove: the recovery journals kept for drives
// whose recovery did not finish.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

// The show and remove commands share this one field; require_subcommand(1) lets a command line
// pick just one subcommand.
struct Options {
    std::string file;
};

// The record's text fields have a fixed size, and a full one may have no terminator, so the search
// for it stops at N. N is deduced from the array, which means a plain pointer does not compile
// here.
template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

std::string Hex(const unsigned char* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Gives local time, unlike the history, which shows UTC. A time the C library cannot convert or
// format comes back as the bare number of seconds, so the caller gets some text in any case.
std::string When(uint64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    // The Windows function takes the result first and returns an error number; the POSIX one below
    // takes the time first and returns a null pointer on failure.
    if (localtime_s(&tm, &t) != 0) return std::to_string(seconds);
#else
    if (localtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
#endif
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
        return std::to_string(seconds);
    }
    return text;
}

// Packed records: every number is copied out, never bound by reference.
nlohmann::json Describe(const std::string& path, const TN_JOURNAL& j) {
    const _SDeviceInfo_4RecoveryAndUdate& r = j.Info;
    char chip[16];
    std::snprintf(chip, sizeof chip, "0x%08X", j.Identity.dwChipVer);
    // PrintHuman reads these keys by name and with fixed types, so a key that is renamed or
    // changes its type here must change there as well.
    return {{"file", path},
            {"savedAt", When(j.qwSavedAt)},
            {"drive", Text(r.szDrvName)},
            {"chipId", chip},
            {"flashIds", Hex(j.Identity.abFlashIds, sizeof j.Identity.abFlashIds)},
            {"blockSectors", uint32_t{j.Identity.dwBlkSectors}},
            {"capacitySectors", uint32_t{r.LLFParam.dwCapacity}},
            {"flashPart", Text(r.szFlashPartName)},
            {"codeBankVersion", Text(r.szCodeBankVer)},
            {"settingsSector", Hex(r.UBlk.abSector, sizeof r.UBlk.abSector)}};
}

// Takes a Describe object, not the entry List makes for a broken file, which lacks nearly all of
// these keys. The full form adds the flash details and the settings sector.
void PrintHuman(const nlohmann::json& d, bool full) {
    std::printf("%s\n", d["file"].get<std::string>().c_str());
    std::printf("  saved %s, drive %s, chip %s, %u sectors\n",
                d["savedAt"].get<std::string>().c_str(), d["drive"].get<std::string>().c_str(),
                d["chipId"].get<std::string>().c_str(), d["capacitySectors"].get<uint32_t>());
    if (!full) return;
    std::printf("  flash part %s, code bank %s, %u sectors per block\n",
                d["flashPart"].get<std::string>().c_str(),
                d["codeBankVersion"].get<std::string>().c_str(), d["blockSectors"].get<uint32_t>());
    std::printf("  flash IDs %s\n", d["flashIds"].get<std::string>().c_str());
    const std::string u = d["settingsSector"].get<std::string>();
    // Two hex digits stand for one byte, so 64 characters are 32 bytes and the offset is at / 2:
    // the second line, at 64, is labelled 020.
    for (size_t at = 0; at < u.size(); at += 64) {
        std::printf("  %03zx: %s\n", at / 2, u.substr(at, 64).c_str());
    }
}

// A journal is a few KiB; the kit reads no file much larger than one.
constexpr uintmax_t kNoJournalIsLarger = 64 * 1024;

// Why a file the kit would not load is no journal, when its size says it.
std::string TooLarge(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // An empty answer means that size does not explain the failure, or could not be read; the
    // caller then falls back on what the kit said. A file of exactly 65536 bytes is not called too
    // large.
    if (ec || size <= kNoJournalIsLarger) return {};
    return std::to_string(size) + " bytes, far more than any journal: not read";
}

int Load(const std::string& path, TN_JOURNAL& j) {
    if (const uint32_t s = Trennic_LoadJournal(path.c_str(), &j); s != TN_OK) {
        // The size is looked at after the kit has turned the file down, so it explains a failure
        // and does not cause one.
        const std::string why = TooLarge(path);
        if (!why.empty()) {
            std::fprintf(stderr, "trennic: journal: %s: %s\n", path.c_str(), why.c_str());
            return 1;
        }
        return ReportFailure("journal: " + path, s);
    }
    return 0;
}

// Asks the kit twice, first for the number of journals and then for their paths. A file that does
// not load becomes an entry marked broken instead of ending the list, so one bad journal does not
// hide the others.
int List(const Globals& g) {
    uint32_t count = 0;
    if (const uint32_t s = Trennic_ListJournals(nullptr, 0, &count); s != TN_OK) {
        return ReportFailure("journal list", s);
    }
    // Allows 4096 bytes a path and one more for the empty string that ends the list: two journals
    // give 8193 bytes. The vector starts zeroed and has at least one byte, so with no journals the
    // loop below stops at once.
    std::vector<char> paths(size_t{count} * 4096 + 1);
    if (const uint32_t s =
            Trennic_ListJournals(paths.data(), static_cast<uint32_t>(paths.size()), &count);
        s != TN_OK) {
        return ReportFailure("journal list", s);
    }
    nlohmann::json all = nlohmann::json::array();
    // The paths lie one after another, each with its own terminator; stepping over that terminator
    // reaches the next path or the empty string at the end.
    for (const char* p = paths.data(); *p != '\0'; p += std::strlen(p) + 1) {
        TN_JOURNAL j;
        if (Trennic_LoadJournal(p, &j) == TN_OK) {
            all.push_back(Describe(p, j));
        } else {
            nlohmann::json broken = {{"file", p}, {"broken", true}};
            if (const std::string why = TooLarge(p); !why.empty()) broken["why"] = why;
            all.push_back(broken);
        }
    }
    if (g.json) {
        std::printf("%s\n", all.dump(2).c_str());
        return 0;
    }
    if (all.empty()) {
        // Zeroed so that the message below prints an empty name if the call leaves the buffer
        // untouched.
        char dir[1024] = {};
        Trennic_GetJournalDir(dir, sizeof dir);
        std::printf("no recovery journals under %s\n", dir);
    }
    for (const auto& d : all) {
        // Must be tested before PrintHuman, which reads keys that a broken entry does not have.
        if (d.contains("broken")) {
            std::printf(
                "%s\n  not a sound journal%s\n", d["file"].get<std::string>().c_str(),
                d.contains("why") ? (" (" + d["why"].get<std::string>() + ")").c_str() : "");
        } else {
            PrintHuman(d, false);
        }
    }
    return 0;
}

Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* journal = app.add_subcommand(
        "journal", "Recovery journals kept for drives whose recovery did not finish");
    journal->require_subcommand(1);

    auto* list = journal->add_subcommand("list", "List the journals of the state folder");
    Registry::SetRunner(list, [&g] { return List(g); });

    auto* show = journal->add_subcommand("show", "Print what a journal keeps");
    show->add_option("FILE", opt.file, "Journal file")->required();
    Registry::SetRunner(show, [&g] {
        TN_JOURNAL j;
        if (const int rc = Load(opt.file, j); rc != 0) return rc;
        const auto d = Describe(opt.file, j);
        if (g.json) {
            std::printf("%s\n", d.dump(2).c_str());
        } else {
            PrintHuman(d, true);
        }
        return 0;
    });

    auto* remove = journal->add_subcommand(
        "remove", "Delete a journal (its drive can then no longer be finished from it)");
    remove->add_option("FILE", opt.file, "Journal file")->required();
    Registry::SetRunner(remove, [] {
        // The path goes to the kit as given, without a Load first and without a question to the
        // user.
        if (const uint32_t s = Trennic_RemoveJournal(opt.file.c_str()); s != TN_OK) {
            return ReportFailure("journal remove: " + opt.file, s);
        }
        std::printf("removed %s\n", opt.file.c_str());
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
