// Pieces the firmware parts of the virtual controller share: their saved
// state, runs and results. Their sections are read with sim/json_reader.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/internal.h"
#include "sim/sim.h"

namespace trennic::sim::parts {

inline uint8_t ToBcd(unsigned n) {
    return static_cast<uint8_t>(((n / 10) << 4) | (n % 10));
}

// An erase run: every LUN's sectors read as zeros again.
inline void BlankLuns(DriveState& state) {
    const auto& luns = state.Description().luns;
    // Never through a link: the image is the drive's own file.
    for (uint32_t lun = 0; lun < luns.size(); ++lun) {
        ClearImageFile(state.LunImagePath(lun), luns[lun].capacitySectors * kSector);
    }
}

// The part's own object in the controller's saved state.
inline nlohmann::json& PartState(DriveState& state, const char* part) {
    nlohmann::json& fw = state.Firmware();
    if (!fw.contains(part) || !fw[part].is_object()) fw[part] = nlohmann::json::object();
    return fw[part];
}

// A data-in command with room for `bytes`.
inline bool In(const Command& c, uint32_t bytes) {
    return c.direction == Direction::In && c.length >= bytes && c.data != nullptr;
}

// A run keeps the controller busy until `end` (virtual ms); its result bytes
// read 0 0 until it has finished.
inline void StartRun(nlohmann::json& me, const char* kind, uint64_t end, bool ok, int pass) {
    me["run"] = {{"kind", kind}, {"end", end}, {"ok", ok}, {"pass", pass}};
    me["result"] = nlohmann::json::array({0, 0});
}

// The run-result reply: the two result bytes, the rest 0.
inline bool ReplyResult(const Command& c, const nlohmann::json& me) {
    if (!In(c, kSector)) return false;
    std::memset(c.data, 0, kSector);
    if (me.contains("result") && me["result"].is_array() && me["result"].size() == 2) {
        c.data[0] = me["result"][0].get<uint8_t>();
        c.data[1] = me["result"][1].get<uint8_t>();
    }
    return true;
}

}  // namespace trennic::sim::parts
