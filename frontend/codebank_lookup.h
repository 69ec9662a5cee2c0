// Where a front end finds the folder that holds "CodeBank": a launcher
// starts the program in the user's home, so the current directory alone is
// rarely right.
//
// Order: the --codebank option (final when given), the TRENNIC_CODEBANK
// environment variable, the "codebank" entry of
// $XDG_CONFIG_HOME/trennic/settings.json (~/.config when unset), the current
// directory. The first folder with a "CodeBank" folder in it wins.
#pragma once

#include <string>
#include <vector>

#include "frontend/recovery.h"

namespace mendal {

inline constexpr const char* kCodeBankVariable = "TRENNIC_CODEBANK";

// What the lookup may consult; FromProcess() fills it from the environment.
struct CodeBankSources {
    std::string option;       // --codebank; empty when not given
    std::string environment;  // TRENNIC_CODEBANK
    std::string configHome;   // $XDG_CONFIG_HOME, or $HOME/.config
    std::string currentDir;

    static CodeBankSources FromProcess(const std::string& option);
};

struct CodeBankChoice {
    bool found = false;
    // The folder for the run. When nothing fits: the option if given, else
    // empty (the run then looks under the current directory and stops there).
    std::string root;
    // One entry per place consulted, in order: "<where>: <folder>" or why it
    // gave none.
    std::vector<std::string> looked;
};

CodeBankChoice LookUpCodeBank(const CodeBankSources& sources);

// "no CodeBank folder in: A; B; C", for a choice that found nothing.
std::string LookedWhere(const CodeBankChoice& choice);

// The settings file the lookup reads under `configHome`.
std::string SettingsFile(const std::string& configHome);

// The window's check after a recovery: the "verifyAfterRecovery" entry of
// the settings file ("off", "quick" or "full"); off when there is none.
// `why` names a value that is not one of them (the check is then off).
CheckAfterRecovery CheckFromSettings(const std::string& configHome, std::string* why = nullptr);

// "quick", "full", or "" for none: the tool's --verify value.
const char* CheckOptionValue(CheckAfterRecovery check);

}  // namespace mendal
