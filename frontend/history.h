// The record of every run: one row in an SQLite database per recover,
// format, verify, probe, key format and older low-level format, written when
// the run starts and completed when it ends, so that a run that was killed
// shows as unfinished. Nothing secret goes in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/probe.h"
#include "frontend/recovery.h"
#include "frontend/verify.h"

struct sqlite3;

namespace mendal::history {

// False in a build without SQLite: runs keep no record and say nothing of it.
extern const bool kHistoryBuilt;

// PRAGMA user_version of a database this build writes.
inline constexpr int kSchemaVersion = 2;

// What the kit tells of a drive; empty texts and zeros where it told nothing.
struct DriveIdentity {
    bool read = false;  // the drive answered at all
    uint32_t chipId = 0;
    std::string serial;
    std::string flashIds;  // hex, trailing zero bytes dropped
    uint64_t capacitySectors = 0;
    std::string codeBankVersion;  // "" on a drive without its code bank
    bool operator==(const DriveIdentity&) const = default;
};

struct RunStart {
    std::string operation;  // "recover", "format", "verify", "probe", "key format", "older llf"
    std::string drive;      // "\\.\E:", empty when none was found
    std::string portPath;   // the USB port chain, "1-2.3"
    DriveIdentity before;
    std::string codeBank;  // the folder, for a recovery
};

// A step of the run as the user saw it: seconds since the start and its line.
struct Step {
    double at = 0;
    std::string text;
};

struct RunEnd {
    // "ok", "failed", "faults" (the check found some), "interrupted".
    std::string result;
    uint32_t status = 0;
    std::string step;  // where it stopped
    DriveIdentity after;
    std::string codeBankVersion;
    std::string check;  // the check's figures as a JSON object; empty: no check ran
    std::vector<Step> steps;
};

struct RunRow {
    int64_t id = 0;
    RunStart start;
    int64_t startedAt = 0;           // seconds since 1970, UTC
    std::optional<int64_t> endedAt;  // none: the run never ended
    double durationSeconds = 0;      // 0 until ended
    std::optional<RunEnd> end;
};

struct Filter {
    std::optional<int64_t> id;
    std::optional<int64_t> since;  // started at or after
    std::string serial;            // before or after
    std::string result;            // "unfinished" for runs that never ended
    std::string drive;             // "\\.\E:"
    int limit = 0;                 // newest first; 0: all
};

class Database {
  public:
    // Opens (making the folder and the file when missing) and brings the
    // schema up to kSchemaVersion; null with `error` set when it cannot.
    static std::unique_ptr<Database> Open(const std::string& path, std::string& error);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The new row's id, or 0 when it could not be written.
    int64_t Begin(const RunStart& start, int64_t startedAt);
    bool Finish(int64_t id, const RunEnd& end, int64_t endedAt, double durationSeconds);
    std::vector<RunRow> Query(const Filter& filter, std::string& error);
    const std::string& LastError() const { return error_; }

  private:
    explicit Database(sqlite3* db) : db_(db) {}
    bool UseWal();
    bool Migrate();
    bool Exec(const char* sql);
    sqlite3* db_;
    std::string error_;
    int code_ = 0;  // SQLite's code of the last failure
};

// The kit's state folder (TRENNIC_STATE_DIR, else $XDG_STATE_HOME/trennic,
// else ~/.local/state/trennic; a virtual host's own) + "/history.sqlite";
// empty when there is none.
std::string DefaultPath();

// What the kit tells of the drive at `path` ("\\.\E:") without disturbing a
// run that holds it: nothing is read while another run has it claimed.
DriveIdentity ReadIdentity(const std::string& path);
std::string PortPath(const std::string& path);
// The first supported drive's path, as a recovery without a letter finds it.
std::string FirstDrive();

// The one call a command makes at its start, and Finish at its end. A
// history that cannot be written never fails the run: a warning goes to
// stderr, once, and the run goes on.
class RunLog {
  public:
    RunLog(std::string operation, const std::string& drivePath, std::string codeBank = {});
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // A line the user saw, with its time.
    void AddStep(const std::string& text);
    // The check's figures (CheckFigures), the code bank the drive has now,
    // the step the run stopped at.
    void SetCheck(std::string figures);
    void SetCodeBankVersion(std::string version);
    void SetStop(std::string step, uint32_t status);
    // Reads the drive again for its identity after the run, then completes
    // the row with the result the command's exit status tells.
    // Returns `exitStatus`.
    int Finished(int exitStatus);
    // The same for a recovery, from what it came to.
    void Finished(const RecoveryOutcome& outcome);

  private:
    std::unique_ptr<Database> db_;
    RunEnd end_;
    int64_t id_ = 0;
    std::string drive_;
    std::vector<Step> steps_;
    double started_ = 0;  // steady clock, seconds
};

// A recovery's report that also keeps each line, with its time, as a step.
class StepReport : public RecoveryReport {
  public:
    StepReport(RecoveryReport& inner, RunLog& log);
    void ClearMessages() override;
    void AddMessage(const std::string& line) override;
    void SetProgress(int value) override;
    void RunCompletionNotice() override;

  private:
    RecoveryReport& inner_;
    RunLog& log_;
};

// The tool's exit statuses as results: 0 "ok", 3 "faults", 4
// "interrupted", 5 "busy", 2 "refused", any other "failed".
const char* ResultOfExit(int exitStatus);

// The checks' figures as a JSON object for RunEnd::check; empty for none.
std::string CheckFigures(const ProbeResult* probe, const VerifyResult* verify);

// "2026-12-31 19:05:26" (UTC) for seconds since 1970.
std::string TimeText(int64_t seconds);
// "2026-12-31", "2026-12-31 19:05" or "2026-12-31T19:05:26" (UTC) as
// seconds since 1970; none when it is no such date.
std::optional<int64_t> ParseTime(const std::string& text);

}  // namespace mendal::history
