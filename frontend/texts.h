// The front ends' texts, UTF-8, in one table: the Qt window, the tool and the
// Win32 resources (app/win32/make_rc.py writes mendal.rc from this file at
// build time) all take them from here, so that no copy can drift.
//
// A text with "%s" is a format for Fill(). The generator reads the table
// below and stops the build on anything it does not know: keep every entry
// the one shape `inline constexpr char kName[] = "...";` (adjacent literals
// and the escapes \" and \\ allowed), and nothing else in the table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace mendal::texts {

// The main window (dialog 102) and its system-menu entry (string 101).
inline constexpr char kMainCaption[] = "Velmora Zephyl/ZK-42_更新修復程式";
inline constexpr char kStartButton[] = "開始";
inline constexpr char kExitButton[] = "離開";
inline constexpr char kAboutEntry[] = "關於 Velmora Zephyl/ZK-42";

// The About box (dialog 100).
inline constexpr char kAboutCaption[] = "關於 Mendal";
inline constexpr char kAboutVersion[] = "Mendal 1.0 版";
inline constexpr char kOkButton[] = "確定";

// The confirmation (dialog 129) and the completion notice (dialog 130).
inline constexpr char kDialogCaption[] = "Dialog";
inline constexpr char kConfirmAction[] = "將進行修復更新修復隨身碟動作 !!";
inline constexpr char kConfirmBackup[] = "如尚未備份隨身碟資料,請案下\"取消\",進行檔案備份 !!";
inline constexpr char kCancelButton[] = "取消";
inline constexpr char kProductName[] = "Zephyl/ZK-42";
inline constexpr char kNoticeDone[] = "更新修復程式 執行完畢";
inline constexpr char kNoticeReplug[] = "請重新插拔隨身碟 !!";

// The window's opening line: no drive (with an empty label), or the drive's
// device path and the tool label.
inline constexpr char kWindowNoDrive[] = "%s 無發現任何Velmora隨身碟 !!";
inline constexpr char kDriveFound[] = "於磁碟 [%s] %s偵測到 Velmora 隨身碟!!";

// The tool labels of the mode byte: 1, 0, any other.
inline constexpr char kLabelRecovery[] = "磁碟修復精靈";
inline constexpr char kLabelUpdate[] = "Recovery Disk AP";
inline constexpr char kLabelOther[] = "非 Velmora 隨身碟產品";

// The recovery's lines, in the order of the run.
inline constexpr char kRunNoDrive[] = "%s 無發現任何Velmora隨身碟!!";
inline constexpr char kCannotOpen[] = "Can't Opend Device: [%s] for %s!!";
inline constexpr char kGetLlf[] = "Get LLF Parameter!!...";
inline constexpr char kGetLlfFailed[] = "Get LLF Parameter failed!!";
inline constexpr char kGetLlfDone[] = "Get LLF Parameter Successfully!!";
inline constexpr char kErase[] = "Start Erase UFD!!...";
inline constexpr char kEraseFailed[] = "Erase UFD failed!!";
inline constexpr char kEraseDone[] = "Erase UFD Successfully!!";
inline constexpr char kLlf[] = "Start Low Level Format UFD!!...";
inline constexpr char kLlfFailed[] = "LLF UFD failed!!";
inline constexpr char kFdmFailed[] = "Write FDM failed!!";
inline constexpr char kLlfDone[] = "Low Level Format UFD Successfully!!";
inline constexpr char kRebootFailed[] = "Reboot UDF failed!!";
inline constexpr char kVerify[] = "Verify UFD!!...";
inline constexpr char kVerifyFailed[] = "Verify UDF failed!!";
inline constexpr char kVerifyDone[] = "Verify UDF Successfully!!";
inline constexpr char kUBlockFailed[] = "Write UBlock failed!!";
inline constexpr char kFormat[] = "Formatting UDF...!!";
inline constexpr char kFormatFailed[] = "Formatting UDF failed!!";
inline constexpr char kFormatDone[] = "Formatting UDF Successfully!!";
inline constexpr char kClosingDone[] = "磁碟修復更新精靈執行完畢!!";
inline constexpr char kClosingThanks[] = "隨身碟目前為最佳狀態 , 感謝你的使用!!";

// Every text from here to the table's end is an added one, in English; the
// window shows it in the user's language (app/gui/translations).

// The window's own lines: rights, the next step after a failed run, the time
// a long step has taken so far.
inline constexpr char kRightsLine[] =
    "Drives are visible with administrator rights only: 開始 asks for them.";
inline constexpr char kNextPlugIn[] = "Next: plug in one Velmora drive, then press 開始 again.";
inline constexpr char kNextFreeDrive[] =
    "Next: unmount the drive's partitions and close what uses it, then press 開始 again.";
inline constexpr char kNextCodeBank[] =
    "Next: start Mendal with --codebank DIR, the folder that holds CodeBank, then press 開始.";
inline constexpr char kNextJournal[] =
    "Next: press 開始 again to finish the recovery; the drive's journal is kept.";
inline constexpr char kNextJournalAt[] =
    "Next: press 開始 again to finish the recovery; the drive's journal is kept in %s.";
inline constexpr char kNextReplug[] =
    "Next: unplug the drive, plug it in again and press 開始; nothing else was written.";
inline constexpr char kNextTroubleshooting[] =
    "Next: unplug the drive, plug it in again and press 開始 (see troubleshooting.md).";
inline constexpr char kStepElapsed[] = "%s in this step";
// The drive the window found and a run would erase, named as the tool names it.
inline constexpr char kDriveNamed[] = "The drive: %s";
inline constexpr char kConfirmDrive[] = "It erases the drive %s";

// The recovery's own lines beyond those: claims, code bank, journal.
inline constexpr char kDriveBusy[] =
    "The drive [%s] is in use by another recovery or format; try again once it has finished.";
inline constexpr char kDriveNotClaimed[] =
    "Cannot take the drive [%s] for this run alone (its lock file).";
inline constexpr char kRebootAmbiguous[] =
    "More than one drive could be the one that restarted and nothing tells them apart: the "
    "recovery stops before writing again. Unplug the other drives and run again.";
inline constexpr char kDriveChanged[] =
    "The drive [%s] is no longer the one being recovered: the recovery stops before writing to "
    "it.";
inline constexpr char kVolumeInUse[] =
    "The drive [%s] is in use (a mounted file system or open files): nothing was written to it. "
    "Close or unmount it and start again.";
inline constexpr char kJournalKept[] = "Its journal %s is kept to finish the recovery.";
inline constexpr char kNoCurrentDir[] = "Can't get the current directory for CodeBank!!";
inline constexpr char kCodeBankTooLong[] = "CodeBank path is too long (over 259 characters)!!";
inline constexpr char kNoCodeBank[] = "no code bank for this drive under %s";
inline constexpr char kCatalogueTooLarge[] =
    "The code bank's catalogue %s\\CBVer.ini is larger than a catalogue can be (over 1 MiB): it "
    "was not read, nothing was written to the drive.";
inline constexpr char kCodeBankUnusable[] =
    "Code bank file unusable, nothing was written to the drive: %s";
inline constexpr char kWriteProtected[] =
    "The drive [%s] is write-protected: nothing was written to it. Switch its write protection "
    "off and start again.";
inline constexpr char kWriteProtectUnread[] =
    "Cannot read whether the drive [%s] is write-protected (status %s), nothing was written to "
    "the drive.";
inline constexpr char kReadsDiffer[] =
    "The drive [%s] gave two different answers to the same reads, nothing was written to the "
    "drive. Plug it in again and start again.";
inline constexpr char kJournalNotKept[] =
    "Cannot keep the recovery journal under %s (status %s), nothing was written to the drive.";
inline constexpr char kSystemArea[] = "system area";
inline constexpr char kSettingsSector[] = "settings sector (U-block)";
inline constexpr char kUnreadable[] = "The drive's %s cannot be read (status %s) %s";
inline constexpr char kJournalOfAnother[] =
    "and the journal %s belongs to another drive: it cannot be recovered from it.";
inline constexpr char kJournalUnreadable[] =
    "and the journal %s cannot be read: it cannot be recovered from it.";
inline constexpr char kJournalDoesNotFit[] =
    "and the journal %s does not fit it (its chip ID or settings sector is another drive's): "
    "it cannot be recovered from it.";
inline constexpr char kJournalAmbiguous[] =
    "and more than one journal fits this drive: %s; give --journal FILE to say which.";
inline constexpr char kNoStateFolder[] =
    "(no state folder: set TRENNIC_STATE_DIR, XDG_STATE_HOME or HOME)";
inline constexpr char kNoJournal[] =
    "and no recovery journal under %s matches it: it cannot be recovered automatically.";
inline constexpr char kResuming[] =
    "Finishing the interrupted recovery of this drive from its journal %s.";

// A run stopped on request, after one of the steps named below.
inline constexpr char kStopped[] = "Stopped on request after %s.";
inline constexpr char kStoppedUnusable[] =
    "Stopped on request after %s. The drive is not usable yet: run the recovery again to "
    "finish it from its journal %s.";
inline constexpr char kAfterReading[] = "reading the drive";
inline constexpr char kAfterPreparing[] = "preparing the controller";
inline constexpr char kAfterErase[] = "the erase";
inline constexpr char kAfterLlf[] = "the low-level format";
inline constexpr char kAfterFdm[] = "writing the FDM";
inline constexpr char kAfterUBlock[] = "writing the U-block back";
inline constexpr char kAfterFormat[] = "the format";

// The checks after a run.
inline constexpr char kSizeUnread[] = "The drive's size cannot be read: it was not checked.";
inline constexpr char kProbing[] = "Checking how much of its size the drive really holds...";
inline constexpr char kNotRestored[] =
    "%s sectors could not be given back what they held before the probe.";
inline constexpr char kVerifying[] = "Writing and reading back every sector...";

// A run through the privileged helper that did not finish.
inline constexpr char kHelperStopped[] =
    "The recovery helper stopped before the end of the run (%s)!!";
inline constexpr char kRightsDismissed[] =
    "Administrator rights were not granted: the request was dismissed!!";
inline constexpr char kRightsRefused[] =
    "Administrator rights were not granted, or the recovery helper could not start!!";
inline constexpr char kHelperEnded[] = "The recovery helper ended before the run began (%s)!!";

}  // namespace mendal::texts

namespace mendal {

// `format` with each "%s" replaced by the next of `values`, left to right;
// a "%s" past the last value stays empty. What the values hold is taken as
// it is (a path with "%s" in it is no format).
std::string Fill(std::string_view format, std::initializer_list<std::string_view> values);

// The completion notice on one line, as a terminal shows it.
std::string NoticeLine();

}  // namespace mendal
