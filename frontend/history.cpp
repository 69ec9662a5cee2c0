// The history database: SQLite in WAL mode, one transaction per row, so that
// the workers of a run over many drives write side by side.
#include "frontend/history.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

namespace mendal::history {

// The extern declaration in history.h gives this constant external linkage; a const at namespace
// scope would otherwise be visible in this file only.
const bool kHistoryBuilt = true;

namespace {

// Another process's transaction is waited for this long before a write gives up.
constexpr int kBusyMilliseconds = 15000;
// Setting a file up is tried again this often, this far apart, while another
// process holds it.
constexpr int kSetUpAttempts = 200;
// 200 pauses of 25 ms add up to 5 seconds, on top of whatever time SQLite itself spends waiting.
constexpr int kSetUpPauseMilliseconds = 25;

// Each entry brings the schema from its index to the next version.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " operation TEXT NOT NULL,"
    " started_at INTEGER NOT NULL,"
    " ended_at INTEGER,"
    " duration REAL,"
    " drive TEXT,"
    " port_path TEXT,"
    " code_bank TEXT,"
    " code_bank_version TEXT,"
    " chip_id INTEGER,"
    " serial TEXT,"
    " identity_before TEXT,"
    " identity_after TEXT,"
    " result TEXT,"
    " status INTEGER,"
    " step TEXT,"
    " check_figures TEXT);",
    // 1 -> 2: the steps of a run with their times; lookups by drive and date.
    "CREATE TABLE steps ("
    " run_id INTEGER NOT NULL REFERENCES runs(id),"
    " seq INTEGER NOT NULL,"
    " at REAL NOT NULL,"
    " text TEXT NOT NULL,"
    " PRIMARY KEY (run_id, seq));"
    "CREATE INDEX runs_serial ON runs(serial);"
    "CREATE INDEX runs_started ON runs(started_at);",
};
// Migrate indexes the list by version up to kSchemaVersion, so the two must grow together. A
// schema change goes in as a new entry: a database already at version 2 does not run the first two
// again.
static_assert(std::size(kMigrations) == kSchemaVersion);

// IdentityFrom reads these same keys back, and Query's serial filter reaches into the stored text
// for "$.serial", so renaming a key cuts off rows already written.
nlohmann::json IdentityJson(const DriveIdentity& id) {
    return {{"read", id.read},
            {"chipId", id.chipId},
            {"serial", id.serial},
            {"flashIds", id.flashIds},
            {"capacitySectors", id.capacitySectors},
            {"codeBankVersion", id.codeBankVersion}};
}

DriveIdentity IdentityFrom(const std::string& text) {
    DriveIdentity id;
    // With exceptions off, text that does not parse yields a value that is no object, and so does
    // the empty text a NULL column reads as. Both give the default identity, whose `read` is
    // false.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return id;
    id.read = j.value("read", false);
    id.chipId = j.value("chipId", 0u);
    id.serial = j.value("serial", "");
    id.flashIds = j.value("flashIds", "");
    id.capacitySectors = j.value("capacitySectors", uint64_t{0});
    id.codeBankVersion = j.value("codeBankVersion", "");
    return id;
}

// A prepared statement, finalised on every path.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        // A failed prepare shows only in Ok(), which callers check before they bind or step; the
        // reason is still in sqlite3_errmsg at that point.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return stmt_ != nullptr; }
    void Bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as
        // IdentityJson(...).dump() may be gone by the time of Step().
        sqlite3_bind_text(stmt_, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Bind(int i, int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
    void Bind(int i, double value) { sqlite3_bind_double(stmt_, i, value); }
    void BindNull(int i) { sqlite3_bind_null(stmt_, i); }
    // Parameters the statement does not hold are left alone.
    template <typename T>
    void BindNamed(const char* name, const T& value) {
        if (const int i = sqlite3_bind_parameter_index(stmt_, name); i > 0) Bind(i, value);
    }
    int Step() { return sqlite3_step(stmt_); }
    // Rewinds the statement for another run but keeps the bound values, so a loop has to bind
    // again every parameter that changes.
    void Reset() { sqlite3_reset(stmt_); }
    std::string Text(int col) {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p != nullptr ? reinterpret_cast<const char*>(p) : "";
    }
    int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    double Real(int col) { return sqlite3_column_double(stmt_, col); }
    bool Null(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

std::unique_ptr<Database> Database::Open(const std::string& path, std::string& error) {
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    // The error code is not looked at here: if the folder could not be made, opening the file
    // below fails and gives the message.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Takes ownership before `rc` is checked, since SQLite usually hands out a handle even when
    // opening fails, and that handle must be closed too.
    std::unique_ptr<Database> db(new Database(raw));
    if (rc != SQLITE_OK) {
        error = raw != nullptr ? sqlite3_errmsg(raw) : "out of memory";
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kBusyMilliseconds);
    // Switching a new file to WAL and its first schema can meet another
    // process doing the same; SQLite then answers "locked" without waiting.
    for (int attempt = 0;; ++attempt) {
        // Cleared on each attempt, so that the retry decision below rests on this attempt's
        // failure and not on an earlier one.
        db->code_ = SQLITE_OK;
        if (db->Exec("PRAGMA foreign_keys=ON;") && db->UseWal() && db->Migrate()) return db;
        // The low byte is the primary result code: an extended code such as SQLITE_BUSY_SNAPSHOT
        // (517) becomes 5, SQLITE_BUSY.
        const int code = db->code_ & 0xFF;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || attempt >= kSetUpAttempts) {
            error = db->error_;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSetUpPauseMilliseconds));
    }
}

bool Database::UseWal() {
    {
        // WAL mode is stored in the file, so later openings find it set and skip the switch, which
        // needs a lock of its own. The inner block finalises this query before the mode is
        // changed.
        Statement mode(db_, "PRAGMA journal_mode;");
        if (mode.Ok() && mode.Step() == SQLITE_ROW && mode.Text(0) == "wal") return true;
    }
    return Exec("PRAGMA journal_mode=WAL;");
}

Database::~Database() {
    // The close succeeds only once all statements are finalised, which holds because Statement
    // objects live inside single methods.
    sqlite3_close(db_);
}

bool Database::Exec(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    // Kept beside the text for Open, which tells from the code whether another attempt is
    // worthwhile.
    code_ = rc;
    error_ = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

bool Database::Migrate() {
    // Under the write lock, so that two processes opening a new file do not
    // both create its tables.
    if (!Exec("BEGIN IMMEDIATE;")) return false;
    // A new file reports user_version 0 and so gets every migration; -1 stands for a version that
    // could not be read.
    int at = -1;
    {
        Statement version(db_, "PRAGMA user_version;");
        if (version.Ok() && version.Step() == SQLITE_ROW) at = static_cast<int>(version.Int(0));
    }
    // This failure did not pass through Exec, so its code is recorded by hand; without it Open
    // could not see that the file was merely locked. A schema that is too new leaves the code at
    // SQLITE_OK, and Open gives up at once.
    if (at < 0) code_ = sqlite3_errcode(db_);
    if (at < 0 || at > kSchemaVersion) {
        error_ = at < 0 ? sqlite3_errmsg(db_)
                        : "the history was written by a newer version (schema " +
                              std::to_string(at) + ")";
        Exec("ROLLBACK;");
        return false;
    }
    // A database at version 1 runs only kMigrations[1]; one at version 2 runs nothing.
    for (; at < kSchemaVersion; ++at) {
        if (!Exec(kMigrations[at])) {
            // Saved first, because a ROLLBACK that fails as well would overwrite error_ with its
            // own message.
            const std::string why = error_;
            Exec("ROLLBACK;");
            error_ = why;
            return false;
        }
    }
    const std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    if (!Exec(set.c_str())) {
        Exec("ROLLBACK;");
        return false;
    }
    return Exec("COMMIT;");
}

int64_t Database::Begin(const RunStart& start, int64_t startedAt) {
    Statement insert(db_,
                     "INSERT INTO runs (operation, started_at, drive, port_path, code_bank, "
                     "chip_id, serial, identity_before) VALUES (?,?,?,?,?,?,?,?);");
    if (!insert.Ok()) {
        error_ = sqlite3_errmsg(db_);
        return 0;
    }
    insert.Bind(1, start.operation);
    insert.Bind(2, startedAt);
    insert.Bind(3, start.drive);
    insert.Bind(4, start.portPath);
    insert.Bind(5, start.codeBank);
    if (start.before.read) {
        // The braces widen to int64_t without loss and choose the overload: a plain uint32_t would
        // be ambiguous between int64_t and double. An unread chip is stored as NULL, distinct from
        // an ID of 0.
        insert.Bind(6, int64_t{start.before.chipId});
    } else {
        insert.BindNull(6);
    }
    insert.Bind(7, start.before.serial);
    insert.Bind(8, IdentityJson(start.before).dump());
    // A single statement is its own transaction.
    if (insert.Step() != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return 0;
    }
    // The value belongs to this connection, so rows that other processes insert meanwhile do not
    // affect it. SQLite numbers the rows of a new table from 1, which leaves 0 free to mean
    // failure.
    return sqlite3_last_insert_rowid(db_);
}

// The end of the run and its steps go into one transaction, so a reader sees the run either as
// unfinished or complete with all its steps.
bool Database::Finish(int64_t id, const RunEnd& end, int64_t endedAt, double durationSeconds) {
    if (!Exec("BEGIN IMMEDIATE;")) return false;
    auto fail = [this] {
        // The message is copied before the ROLLBACK, which would replace it on the connection.
        error_ = sqlite3_errmsg(db_);
        Exec("ROLLBACK;");
        return false;
    };
    {
        Statement update(db_,
                         "UPDATE runs SET ended_at=?, duration=?, code_bank_version=?, "
                         "identity_after=?, result=?, status=?, step=?, check_figures=? "
                         "WHERE id=?;");
        if (!update.Ok()) return fail();
        update.Bind(1, endedAt);
        update.Bind(2, durationSeconds);
        update.Bind(3, end.codeBankVersion);
        update.Bind(4, IdentityJson(end.after).dump());
        update.Bind(5, end.result);
        update.Bind(6, int64_t{end.status});
        update.Bind(7, end.step);
        if (end.check.empty()) {
            update.BindNull(8);
        } else {
            update.Bind(8, end.check);
        }
        update.Bind(9, id);
        // An UPDATE that matches no row still ends in SQLITE_DONE, so the change count is what
        // catches an unknown id, such as the 0 of a failed Begin.
        if (update.Step() != SQLITE_DONE || sqlite3_changes(db_) != 1) return fail();
    }
    Statement step(db_, "INSERT INTO steps (run_id, seq, at, text) VALUES (?,?,?,?);");
    if (!step.Ok()) return fail();
    for (size_t i = 0; i < end.steps.size(); ++i) {
        step.Bind(1, id);
        // `seq` keeps the order of the steps and is half of the primary key, so a second Finish
        // that brings steps for a run already holding some fails and is rolled back.
        step.Bind(2, static_cast<int64_t>(i));
        step.Bind(3, end.steps[i].at);
        step.Bind(4, end.steps[i].text);
        if (step.Step() != SQLITE_DONE) return fail();
        step.Reset();
    }
    return Exec("COMMIT;");
}

std::vector<RunRow> Database::Query(const Filter& filter, std::string& error) {
    // "WHERE 1" lets each condition be added with AND, whichever comes first. The filter's texts
    // enter as named parameters, not as part of the SQL.
    std::string sql =
        "SELECT id, operation, started_at, ended_at, duration, drive, port_path, code_bank, "
        "code_bank_version, identity_before, identity_after, result, status, step, "
        "check_figures FROM runs WHERE 1";
    if (filter.id) sql += " AND id = :id";
    if (filter.since) sql += " AND started_at >= :since";
    if (!filter.serial.empty()) {
        // The `serial` column holds the serial from before the run, so the second half finds a
        // drive that got this serial during it. An unfinished run has no identity_after and can
        // match by the column alone.
        sql += " AND (serial = :serial OR json_extract(identity_after, '$.serial') = :serial)";
    }
    // "unfinished" is not stored as a result; it is read off the missing end time.
    if (filter.result == "unfinished") {
        sql += " AND ended_at IS NULL";
    } else if (!filter.result.empty()) {
        sql += " AND result = :result";
    }
    if (!filter.drive.empty()) sql += " AND drive = :drive";
    // Start times are whole seconds, so the id settles the order of runs begun in the same second.
    sql += " ORDER BY started_at DESC, id DESC";
    if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
    Statement select(db_, sql.c_str());
    std::vector<RunRow> rows;
    if (!select.Ok()) {
        error = sqlite3_errmsg(db_);
        return rows;
    }
    // The bindings need not repeat the conditions above: BindNamed passes over a name the SQL does
    // not contain, so the 0 of an absent id or date is not compared with anything.
    select.BindNamed(":id", filter.id.value_or(0));
    select.BindNamed(":since", filter.since.value_or(0));
    select.BindNamed(":serial", filter.serial);
    select.BindNamed(":result", filter.result);
    select.BindNamed(":drive", filter.drive);
    int rc = SQLITE_ROW;
    while ((rc = select.Step()) == SQLITE_ROW) {
        RunRow row;
        row.id = select.Int(0);
        row.start.operation = select.Text(1);
        row.startedAt = select.Int(2);
        row.start.drive = select.Text(5);
        row.start.portPath = select.Text(6);
        row.start.codeBank = select.Text(7);
        row.start.before = IdentityFrom(select.Text(9));
        // `endedAt` and `end` are filled together, so a row has both or neither.
        if (!select.Null(3)) {
            row.endedAt = select.Int(3);
            row.durationSeconds = select.Real(4);
            RunEnd end;
            end.codeBankVersion = select.Text(8);
            end.after = IdentityFrom(select.Text(10));
            end.result = select.Text(11);
            end.status = static_cast<uint32_t>(select.Int(12));
            end.step = select.Text(13);
            end.check = select.Text(14);
            row.end = std::move(end);
        }
        rows.push_back(std::move(row));
    }
    // When reading breaks off, the rows gathered so far are still returned, so a caller has to
    // look at `error` as well as the rows.
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
    // One statement serves all rows, reset after each; if it cannot be prepared, the runs come
    // back without their steps.
    Statement steps(db_, "SELECT at, text FROM steps WHERE run_id = ? ORDER BY seq;");
    for (RunRow& row : rows) {
        if (!row.end || !steps.Ok()) continue;
        steps.Bind(1, row.id);
        while (steps.Step() == SQLITE_ROW) row.end->steps.push_back({steps.Real(0), steps.Text(1)});
        steps.Reset();
    }
    return rows;
}

}  // namespace mendal::history
