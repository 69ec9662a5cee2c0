// The history where the build has no SQLite (the Windows build: Debian has no
// SQLite for mingw-w64). Runs go on without a record and say nothing of it;
// `history` and `report` say why there is none.
#include "frontend/history.h"

namespace mendal::history {

const bool kHistoryBuilt = false;

std::unique_ptr<Database> Database::Open(const std::string& /*path*/, std::string& error) {
    error = "this build keeps no history (it was built without SQLite)";
    return nullptr;
}

Database::~Database() = default;

int64_t Database::Begin(const RunStart& /*start*/, int64_t /*startedAt*/) {
    return 0;
}

bool Database::Finish(int64_t /*id*/, const RunEnd& /*end*/, int64_t /*endedAt*/,
                      double /*durationSeconds*/) {
    return false;
}

std::vector<RunRow> Database::Query(const Filter& /*filter*/, std::string& error) {
    error = "this build keeps no history";
    return {};
}

}  // namespace mendal::history
