/*
 * Finishes a drive whose system area or U-block no longer reads as sound, using the record a
 * journal kept of it. ResumeOrStop first decides whether the failed read is of that kind, then has
 * ChooseJournal find and load a journal. The saved record replaces the one the run was filling,
 * and Rebuild carries on from it as it would for a sound drive. If no journal can be used, the run
 * stops with the reason in outcome_.detail.
 */
#include <cstring>
#include <string>
#include <vector>

#include "frontend/recovery_run.h"
#include "frontend/texts.h"
#include "trennic.h"

namespace mendal::recovery_run {
namespace {

// Statuses that mean the drive answered but what it holds is not a sound
// system area or U-block: what an interrupted recovery leaves.
bool LeftByInterruptedRun(uint32_t status) {
    switch (status) {
        case TN_ERR_SIGNATURE:
        case TN_ERR_PARAM_MARKERS:
        case TN_ERR_FLASH_COUNT:
        case TN_ERR_UBLK_KIND:
            return true;
        default:
            return false;
    }
}

// "a, b and c" of NUL-terminated paths one after another.
std::string ListedPaths(const char* list) {
    std::vector<std::string> paths;
    // Each step skips one path and its NUL, and an empty string ends the list, so the buffer must
    // end in two NULs.
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) paths.emplace_back(p);
    std::string text;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Three paths get ", " before the second and " and " before the third; two get only " and
        // ".
        if (i > 0) text += i + 1 == paths.size() ? " and " : ", ";
        text += paths[i];
    }
    return text;
}

}  // namespace

std::string JournalFolder() {
    char dir[512] = {};
    Trennic_GetJournalDir(dir, sizeof dir);
    // The call's status is not looked at: an empty buffer is what selects the substitute text.
    return dir[0] != '\0' ? std::string(dir) : std::string(texts::kNoStateFolder);
}

uint32_t Run::ChooseJournal(std::string& journal, TN_JOURNAL& saved, std::string& why) {
    const uint32_t read = Trennic_ReadDriveIdentity(info_.hDevice, &identity_);
    const std::string& named = options_.journalFile;
    if (!named.empty()) {
        journal = named;
        // Without the drive's identity even a named journal is turned down, as there would be
        // nothing to check it against.
        uint32_t s = read != TN_OK ? read : Trennic_LoadJournal(named.c_str(), &saved);
        if (s != TN_OK) {
            why = Fill(texts::kJournalUnreadable, {named});
            return s;
        }
        s = Trennic_CheckJournal(&saved, &identity_);
        if (s != TN_OK) {
            // The comparison only picks the words: another drive's identity, or the right identity
            // with a journal that fails the check otherwise.
            const bool other = std::memcmp(&saved.Identity, &identity_, sizeof identity_) != 0;
            why = Fill(other ? texts::kJournalOfAnother : texts::kJournalDoesNotFit, {named});
        }
        return s;
    }
    if (read != TN_OK) {
        why = Fill(texts::kNoJournal, {JournalFolder()});
        return read;
    }
    std::vector<char> list(16384, '\0');
    uint32_t matches = 0;
    const uint32_t s = Trennic_FindJournal2(&identity_, &place_, list.data(),
                                            static_cast<uint32_t>(list.size()), &matches);
    // Here the list holds the candidates, and they are all named so that the user can choose one
    // through journalFile.
    if (s == TN_ERR_JOURNAL_AMBIGUOUS) {
        why = Fill(texts::kJournalAmbiguous, {ListedPaths(list.data())});
        return s;
    }
    if (s != TN_OK) {
        why = Fill(texts::kNoJournal, {JournalFolder()});
        return s;
    }
    // Assigning from the buffer stops at the first NUL, which takes the first path alone.
    journal = list.data();
    const uint32_t loaded = Trennic_LoadJournal(journal.c_str(), &saved);
    if (loaded != TN_OK) why = Fill(texts::kJournalUnreadable, {journal});
    return loaded;
}

// The progress top-up below makes both ways in meet at 20: a failed GetLLFParam arrives with 4 + 3
// + 4 = 11 and gains 9, while a failed GetUBlkParam already has 20 and gains nothing.
RecoveryOutcome Run::ResumeOrStop(RecoveryStep step, uint32_t status, const char* line) {
    if (!LeftByInterruptedRun(status)) return Stop(step, status, line);
    const char* what =
        step == RecoveryStep::GetUBlkParam ? texts::kSettingsSector : texts::kSystemArea;

    std::string journal, why;
    TN_JOURNAL saved{};
    const uint32_t found = ChooseJournal(journal, saved, why);
    if (found != TN_OK) {
        const std::string text = Fill(texts::kUnreadable, {what, std::to_string(status), why});
        Add(text);
        outcome_.detail = text;
        // Look-alikes: nothing is written until the user names the journal.
        if (found == TN_ERR_JOURNAL_AMBIGUOUS) return Stop(RecoveryStep::Resume, found, line);
        // The first failure stays the reported step and status; why no journal helped is in
        // detail.
        return Stop(step, status, line);
    }

    // The handle and path belong to this session and must outlive the copy: Rebuild saves its
    // journals with a null handle, and the drive may have had another letter then.
    const TN_HANDLE h = info_.hDevice;
    char name[sizeof info_.szDrvName];
    std::memcpy(name, info_.szDrvName, sizeof name);
    info_ = saved.Info;
    info_.hDevice = h;
    std::memcpy(info_.szDrvName, name, sizeof name);
    outcome_.chipId = info_.dwChipVer;
    outcome_.resumed = true;
    outcome_.journalPath = journal;
    // Rebuild needs this to remove the old journal, but only after it has saved a new one.
    resumedFrom_ = journal;
    Add(Fill(texts::kResuming, {journal}));
    // The bar goes where a sound drive's reads would have left it.
    if (outcome_.progress < 20) Progress(20 - outcome_.progress);
    return Rebuild();
}

}  // namespace mendal::recovery_run
