// Pieces the firmware parts of the virtual controller share: reading their
// description sections, and the small encodings of their saved state.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "sim/internal.h"
#include "sim/sim.h"

namespace trennic::sim::parts {

// A section field that is refused when the description is read.
struct Refused {
    std::string field, message;
};

// What a section's parse refuses, as the description's error.
template <typename Parse>
std::optional<SimError> RefusalOf(const std::string& file, Parse&& parse) {
    try {
        parse();
    } catch (const Refused& r) {
        return SimError{file, r.field, r.message};
    }
    return std::nullopt;
}

inline uint64_t Number(const nlohmann::json& v, const std::string& field, uint64_t max) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) {
        throw Refused{field, "must be a number from 0"};
    }
    const uint64_t n = v.get<uint64_t>();
    if (n > max) throw Refused{field, "must be at most " + std::to_string(max)};
    return n;
}

inline bool Flag(const nlohmann::json& v, const std::string& field) {
    if (!v.is_boolean()) throw Refused{field, "must be true or false"};
    return v.get<bool>();
}

inline uint8_t ToBcd(unsigned n) {
    return static_cast<uint8_t>(((n / 10) << 4) | (n % 10));
}

// A sector kept in the controller's JSON state as lowercase hex.
inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::array<uint8_t, kSector> FromHex(const std::string& s) {
    std::array<uint8_t, kSector> out{};
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i < out.size() && 2 * i + 1 < s.size(); ++i) {
        out[i] = static_cast<uint8_t>(v(s[2 * i]) * 16 + v(s[2 * i + 1]));
    }
    return out;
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
