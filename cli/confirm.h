// Before a command erases a drive: say which physical drive it is, then ask
// a person, or take --yes. A script without --yes is refused, so that no
// pipe or cron job erases a drive by accident.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_status.h"

namespace trennic::cli {

// Refused without a terminal and without --yes (nothing written).
constexpr int kExitRefused = kExitUsage;
// The person at the terminal said no.
constexpr int kExitDeclined = kExitFailure;

// Names the drive on stderr, then asks "Type yes to go on" when stdin is a
// terminal and `yes` is false. 0: go on; otherwise the exit status to end
// with, the reason already on stderr. `what` says what is lost ("everything
// on the drive").
// `sectors`: the drive's size when the command already read it.
int ConfirmErase(const std::string& command, const std::string& drivePath, bool yes,
                 const std::string& what = "everything on the drive is lost",
                 std::optional<uint64_t> sectors = {});

// Several supported drives and none named: asks which on a terminal. The
// letter, or 0 with the exit status in `exitStatus` (the reason on stderr).
char ChooseDrive(const std::string& command, const std::vector<char>& letters, int& exitStatus);

// One letter per supported drive, as `recover --all` counts them: a drive
// with several LUNs shows on several letters with one serial.
std::vector<char> SupportedDriveLetters();

// `recover`'s own questions: which drive when several are there and none is
// named (sets `letter`), then whether to erase it. 0: go on.
int ConfirmRecovery(bool yes, char& letter);
// `recover --all`: one question for every drive of the run (`letters`) at once.
int ConfirmRecoverAll(bool yes, const std::vector<char>& letters);

// True when there is a person to ask.
bool CanAsk();

}  // namespace trennic::cli
