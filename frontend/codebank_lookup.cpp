#include "frontend/codebank_lookup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace mendal {
namespace {

namespace fs = std::filesystem;

bool HoldsCodeBank(const std::string& folder) {
    std::error_code ec;
    return fs::is_directory(fs::path(folder) / "CodeBank", ec);
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A settings file holds a few short entries; a larger one is not read.
constexpr uintmax_t kMaxSettingsBytes = uintmax_t{1} << 20;

// The settings file parsed, when it is there, small enough and JSON.
nlohmann::json ReadSettings(const std::string& file, std::string& why) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        why = "not present";
        return nlohmann::json::value_t::discarded;
    }
    const uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxSettingsBytes) {
        why = ec ? "its size cannot be read"
                 : "larger than " + std::to_string(kMaxSettingsBytes) +
                       " bytes, more than a settings file holds: not read";
        return nlohmann::json::value_t::discarded;
    }
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, false);
}

// The folder the settings file names, resolved against the file's own folder;
// empty with `why` set when it names none.
std::string FolderFromSettings(const std::string& file, std::string& why) {
    const nlohmann::json settings = ReadSettings(file, why);
    if (!why.empty()) return {};
    if (settings.is_discarded() || !settings.is_object()) {
        why = "not a JSON object";
        return {};
    }
    const auto it = settings.find("codebank");
    if (it == settings.end() || !it->is_string() || it->get<std::string>().empty()) {
        why = "no \"codebank\" entry";
        return {};
    }
    const fs::path folder(it->get<std::string>());
    return folder.is_absolute() ? folder.string()
                                : (fs::path(file).parent_path() / folder).string();
}

}  // namespace

CodeBankSources CodeBankSources::FromProcess(const std::string& option) {
    CodeBankSources s;
    s.option = option;
    s.environment = Env(kCodeBankVariable);
    s.configHome = Env("XDG_CONFIG_HOME");
    if (s.configHome.empty() && !Env("HOME").empty()) s.configHome = Env("HOME") + "/.config";
    std::error_code ec;
    s.currentDir = fs::current_path(ec).string();
    return s;
}

std::string SettingsFile(const std::string& configHome) {
    return (fs::path(configHome) / "trennic" / "settings.json").string();
}

CodeBankChoice LookUpCodeBank(const CodeBankSources& sources) {
    CodeBankChoice choice;
    auto tryFolder = [&choice](const std::string& where, const std::string& folder) {
        choice.looked.push_back(where + ": " + folder);
        if (!HoldsCodeBank(folder)) return false;
        choice.found = true;
        choice.root = folder;
        return true;
    };
    // An explicit folder is the user's word: nothing else is tried behind it.
    if (!sources.option.empty()) {
        if (!tryFolder("--codebank", sources.option)) choice.root = sources.option;
        return choice;
    }
    if (!sources.environment.empty() && tryFolder(kCodeBankVariable, sources.environment)) {
        return choice;
    }
    if (!sources.configHome.empty()) {
        const std::string file = SettingsFile(sources.configHome);
        std::string why;
        const std::string folder = FolderFromSettings(file, why);
        if (folder.empty()) {
            choice.looked.push_back(file + ": " + why);
        } else if (tryFolder(file, folder)) {
            return choice;
        }
    }
    if (!sources.currentDir.empty()) tryFolder("current directory", sources.currentDir);
    return choice;
}

std::string LookedWhere(const CodeBankChoice& choice) {
    std::string text = "no CodeBank folder in: ";
    for (size_t i = 0; i < choice.looked.size(); ++i) {
        if (i) text += "; ";
        text += choice.looked[i];
    }
    return text;
}

CheckAfterRecovery CheckFromSettings(const std::string& configHome, std::string* why) {
    std::string unread;
    const nlohmann::json settings = ReadSettings(SettingsFile(configHome), unread);
    if (!unread.empty()) {
        if (why != nullptr && unread != "not present") {
            *why = SettingsFile(configHome) + ": " + unread;
        }
        return CheckAfterRecovery::None;
    }
    if (settings.is_discarded() || !settings.is_object()) return CheckAfterRecovery::None;
    const auto it = settings.find("verifyAfterRecovery");
    if (it == settings.end()) return CheckAfterRecovery::None;
    const std::string value = it->is_string() ? it->get<std::string>() : it->dump();
    if (value == "quick") return CheckAfterRecovery::Probe;
    if (value == "full") return CheckAfterRecovery::ProbeAndVerify;
    if (value != "off" && why != nullptr) {
        *why = "verifyAfterRecovery: '" + value + "' is none of off, quick, full";
    }
    return CheckAfterRecovery::None;
}

const char* CheckOptionValue(CheckAfterRecovery check) {
    switch (check) {
        case CheckAfterRecovery::Probe:
            return "quick";
        case CheckAfterRecovery::ProbeAndVerify:
            return "full";
        case CheckAfterRecovery::None:
            break;
    }
    return "";
}

}  // namespace mendal
