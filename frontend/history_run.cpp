// The history from a command's side: where it lives, what the kit tells of a
// drive, and the row a run writes at its start and completes at its end.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "frontend/history.h"
#include "trennic.h"

namespace mendal::history {
namespace {

// Only the difference between two of these means anything. The steady clock does not move when the
// system time is set; Now gives the time of day for the row.
double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Zeros at the end are dropped first, zeros between other bytes stay: 98 00 94 00 gives "980094".
// All zeros give an empty string.
std::string Hex(const unsigned char* bytes, size_t size) {
    while (size > 0 && bytes[size - 1] == 0) --size;
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The text may fill its array with no terminator, so its length is looked for inside `size` only.
std::string Bounded(const char* text, size_t size) {
    return {text, strnlen(text, size)};
}

// The serial as printable text: what the disk scan lists, asked of this drive alone.
std::string SerialOf(TN_HANDLE h) {
    unsigned char raw[sizeof(DiskList::SerialNumber)] = {};
    if (Trennic_ReadDriveSerial(h, raw) != TN_OK) return {};
    std::string serial;
    for (const unsigned char c : raw) {
        // The first zero ends the serial, while other unprintable bytes are skipped: 'A', 0x01,
        // 'B', 0, 'C' gives "AB".
        if (c == 0) break;
        if (c >= 0x20 && c < 0x7F) serial += static_cast<char>(c);
    }
    return serial;
}

// What the drive's code bank calls itself; read only, nothing corrected.
std::string CodeBankVersionOf(TN_HANDLE h) {
    _SDeviceInfo_4RecoveryAndUdate info;
    std::memset(&info, 0, sizeof info);
    info.hDevice = h;
    // This fills in the chip version and LLF parameters of the struct that Trennic_GetCodeBankVer
    // is then given, so it has to come first.
    if (Trennic_GetLLFParam(h, &info.LLFParam, &info.dwChipVer) != TN_OK) return {};
    info.dwEnableFixups = 1;
    info.bUpdateCodeBank = 0;
    if (Trennic_GetCodeBankVer(h, &info) != TN_OK) return {};
    return Bounded(info.szCodeBankVer, sizeof info.szCodeBankVer);
}

void Warn(const std::string& why) {
    std::fprintf(stderr, "trennic: the history cannot be written (%s); the run goes on\n",
                 why.c_str());
}

}  // namespace

// Empty without a journal folder, which RunLog reports as "no state folder". /state/journals gives
// /state/history.sqlite; this counts on a folder name with no slash at its end.
std::string DefaultPath() {
    char dir[1024] = {};
    if (Trennic_GetJournalDir(dir, sizeof dir) != TN_OK) return {};
    // The journals' folder is the state folder's "journals".
    return (std::filesystem::path(dir).parent_path() / "history.sqlite").string();
}

// An empty path, a refused claim or a failed open gives the blank identity. The claim is taken
// before the open and given back after the close, so it covers the handle's whole life.
DriveIdentity ReadIdentity(const std::string& path) {
    DriveIdentity id;
    if (path.empty()) return id;
    TN_HANDLE claim = TN_INVALID_HANDLE_VALUE;
    // A drive another run is at work on is left alone.
    if (Trennic_ClaimDrive(path.c_str(), &claim) != TN_OK) return id;
    TN_HANDLE h = Trennic_OpenUSBDevice(path.c_str(), TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
    if (h != TN_INVALID_HANDLE_VALUE) {
        TN_DRIVE_IDENTITY raw;
        std::memset(&raw, 0, sizeof raw);
        if (Trennic_ReadDriveIdentity(h, &raw) == TN_OK) {
            id.read = true;
            id.chipId = raw.dwChipVer;
            id.flashIds = Hex(raw.abFlashIds, sizeof raw.abFlashIds);
        }
        id.capacitySectors = Trennic_GetMemoryCapacity(h);
        id.serial = SerialOf(h);
        id.codeBankVersion = CodeBankVersionOf(h);
        Trennic_CloseUSBDevice(h);
        // A capacity or a serial is enough to count as read; a code bank version alone is not.
        id.read = id.read || id.capacitySectors != 0 || !id.serial.empty();
    }
    Trennic_ReleaseDrive(claim);
    return id;
}

std::string PortPath(const std::string& path) {
    TN_DRIVE_PLACE place;
    std::memset(&place, 0, sizeof place);
    if (path.empty() || Trennic_LocateDrive(path.c_str(), &place) != TN_OK) return {};
    return Bounded(place.szPortPath, sizeof place.szPortPath);
}

std::string FirstDrive() {
    _SDeviceInfo_4RecoveryAndUdate info;
    std::memset(&info, 0, sizeof info);
    info.hDevice = TN_INVALID_HANDLE_VALUE;
    if (Trennic_GetDrvName(&info) != TN_OK) return {};
    return Bounded(info.szDrvName, sizeof info.szDrvName);
}

// A failure to open the database or begin the row leaves `db_` empty, and the run goes on without
// a history. The `before` identity is read here, so the log has to be made before the run changes
// the drive.
RunLog::RunLog(std::string operation, const std::string& drivePath, std::string codeBank)
    : drive_(drivePath), started_(SteadySeconds()) {
    if (!kHistoryBuilt) return;
    const std::string path = DefaultPath();
    std::string error = "no state folder";
    if (!path.empty()) db_ = Database::Open(path, error);
    if (!db_) {
        Warn(path.empty() ? error : path + ": " + error);
        return;
    }
    RunStart start;
    start.operation = std::move(operation);
    start.drive = drivePath;
    start.portPath = PortPath(drivePath);
    start.before = ReadIdentity(drivePath);
    start.codeBank = std::move(codeBank);
    id_ = db_->Begin(start, Now());
    // An id of 0 means the row was not begun. The error text is taken before the database is let
    // go; Finished then has no row to complete.
    if (id_ == 0) {
        Warn(path + ": " + db_->LastError());
        db_.reset();
    }
}

RunLog::~RunLog() = default;

// Steps stay in memory with their seconds since the start and reach the database only in Finished;
// a process that dies earlier loses them.
void RunLog::AddStep(const std::string& text) {
    steps_.push_back({SteadySeconds() - started_, text});
}

void RunLog::SetCheck(std::string figures) {
    end_.check = std::move(figures);
}

void RunLog::SetCodeBankVersion(std::string version) {
    end_.codeBankVersion = std::move(version);
}

void RunLog::SetStop(std::string step, uint32_t status) {
    end_.step = std::move(step);
    end_.status = status;
}

// Hands the exit status back unchanged, even when the row cannot be written. Letting the database
// go at the end makes a second call write nothing.
int RunLog::Finished(int exitStatus) {
    if (!db_) return exitStatus;
    end_.result = ResultOfExit(exitStatus);
    end_.after = ReadIdentity(drive_);
    // A version given through SetCodeBankVersion wins over the one just read from the drive.
    if (end_.codeBankVersion.empty()) end_.codeBankVersion = end_.after.codeBankVersion;
    end_.steps = std::move(steps_);
    if (!db_->Finish(id_, end_, Now(), SteadySeconds() - started_)) {
        Warn(db_->LastError());
    }
    db_.reset();
    return exitStatus;
}

// Turns the outcome into the exit status the other Finished takes. The order decides where several
// hold: a completed run is 3 or 0 whatever its status, and an interrupted one is 4 even if the
// status is TN_ERR_DRIVE_BUSY.
void RunLog::Finished(const RecoveryOutcome& outcome) {
    SetStop(StepName(outcome.stoppedAt), outcome.status);
    const std::string figures = CheckFigures(outcome.probe ? &*outcome.probe : nullptr,
                                             outcome.verify ? &*outcome.verify : nullptr);
    if (!figures.empty()) SetCheck(figures);
    int exit = 1;
    if (outcome.completed) {
        exit = outcome.CheckFoundFaults() ? 3 : 0;
    } else if (outcome.interrupted) {
        exit = 4;
    } else if (outcome.status == TN_ERR_DRIVE_BUSY) {
        exit = 5;
    }
    Finished(exit);
}

StepReport::StepReport(RecoveryReport& inner, RunLog& log) : inner_(inner), log_(log) {}

void StepReport::ClearMessages() {
    inner_.ClearMessages();
}

void StepReport::AddMessage(const std::string& line) {
    // Logged before it is shown, so the line is kept even if the inner report throws.
    log_.AddStep(line);
    inner_.AddMessage(line);
}

void StepReport::SetProgress(int value) {
    inner_.SetProgress(value);
}

void StepReport::RunCompletionNotice() {
    inner_.RunCompletionNotice();
}

const char* ResultOfExit(int exitStatus) {
    switch (exitStatus) {
        case 0:
            return "ok";
        case 3:
            return "faults";
        case 4:
            return "interrupted";
        case 5:
            return "busy";
        case 2:
            return "refused";
        default:
            return "failed";
    }
}

// A null argument leaves its key out, and with both null the result is an empty string rather than
// "{}", which is what Finished tests for.
std::string CheckFigures(const ProbeResult* probe, const VerifyResult* verify) {
    nlohmann::json out = nlohmann::json::object();
    if (probe != nullptr) {
        out["probe"] = {{"claimedSectors", probe->claimedSectors},
                        {"realSectors", probe->realSectors},
                        {"exact", probe->exact},
                        {"counterfeit", probe->counterfeit},
                        {"badPlaces", probe->badPlaces},
                        {"seconds", probe->seconds}};
    }
    if (verify != nullptr) {
        auto speed = [](const std::vector<SpeedStep>& steps) {
            nlohmann::json list = nlohmann::json::array();
            // Three values without names make an array: first 0, count 2048 and seconds 0.5 become
            // [0,2048,0.5]. A reader can go only by position, so the order must stay.
            for (const SpeedStep& s : steps) list.push_back({s.first, s.count, s.seconds});
            return list;
        };
        nlohmann::json bad = nlohmann::json::array();
        for (const BadRange& b : verify->bad) {
            bad.push_back({b.first, b.count, BadKindName(b.kind)});
        }
        out["verify"] = {{"status", verify->status},
                         {"claimedSectors", verify->claimedSectors},
                         {"sectorsTested", verify->plan.sectors},
                         {"badSectors", verify->badSectors},
                         {"misplacedSectors", verify->misplacedSectors},
                         {"badRanges", bad},
                         {"truncated", verify->truncated},
                         {"writeBytesPerSecond", verify->WriteBytesPerSecond()},
                         {"readBytesPerSecond", verify->ReadBytesPerSecond()},
                         {"interrupted", verify->interrupted},
                         {"writeSpeed", speed(verify->writeSpeed)},
                         {"readSpeed", speed(verify->readSpeed)}};
    }
    return out.empty() ? std::string() : out.dump();
}

// UTC, in a form ParseTime reads back: 0 gives "1970-01-01 00:00:00".
std::string TimeText(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[32];
    static_cast<void>(std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc));
    return text;
}

std::optional<int64_t> ParseTime(const std::string& text) {
    std::tm utc{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = ' ';
    char end = 0;
    // The count of filled fields tells the shape. "2024-05-01" gives 3, "2024-05-01 10:20" gives
    // 6, and with ":30" added 7. A lone hour gives 5 and is refused; the last %c makes it 8 when
    // something follows the seconds, as the Z in "10:20:30Z".
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &sep, &h,
                              &mi, &s, &end);
    const bool shapeOk = n == 3 || ((sep == ' ' || sep == 'T') && (n == 6 || n == 7));
    if (!shapeOk || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
        return std::nullopt;
    }
    if (n < 7) s = 0;
    if (n < 6) h = mi = 0;
    utc.tm_year = y - 1900;
    utc.tm_mon = mo - 1;
    utc.tm_mday = d;
    utc.tm_hour = h;
    utc.tm_min = mi;
    utc.tm_sec = s;
#ifdef _WIN32
    const std::time_t t = _mkgmtime(&utc);
#else
    const std::time_t t = timegm(&utc);
#endif
    // The conversion has normalised `utc` in place, so 31 February 2023 has become 3 March and its
    // day is 3, not 31.
    if (utc.tm_mday != d) return std::nullopt;  // 31 February
    return static_cast<int64_t>(t);
}

}  // namespace mendal::history
