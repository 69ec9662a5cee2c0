// The firmware state's file and the downloaded code beside it (internal to
// sim/). The firmware parts see the code as hex text in the state
// (core.code); on disk its bytes sit in a file of their own, named by the
// change that wrote it, which firmware.json names (core.codeFile): both
// change together in the one rename of firmware.json, and a save that leaves
// the code alone does not write it again.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "sim/sim.h"

namespace trennic::sim {

class CodeStore {
  public:
    explicit CodeStore(std::string stateDir = {}) : stateDir_(std::move(stateDir)) {}

    // firmware.json with the code read back into it.
    SimResult<nlohmann::json> Load();
    // Writes firmware.json for `firmware`, and the code file first when the
    // code changed (`code`) or the file must be rewritten for it. `change`
    // names a new code file.
    std::optional<SimError> Save(nlohmann::json& firmware, bool code, bool rest, uint64_t change);

    // What differs between two firmware states: the code, and the rest.
    struct Difference {
        bool code = false, rest = false;
    };
    static Difference Compare(nlohmann::json& now, nlohmann::json& saved);

  private:
    std::string stateDir_;
    // The firmware file of an older layout holds the downloaded code itself.
    bool codeInFirmwareFile_ = false;
    std::string codeFile_;  // the file the firmware file names for the code
};

}  // namespace trennic::sim
