// Pieces the firmware parts of the virtual controller share: reading their
// description sections, and the small encodings of their saved state.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "sim/sim.h"

namespace trennic::sim::parts {

// A section field that is refused when the description is read.
struct Refused {
    std::string field, message;
};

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
    for (uint32_t lun = 0; lun < luns.size(); ++lun) {
        std::error_code ec;
        const std::string path = state.LunImagePath(lun);
        std::filesystem::resize_file(path, 0, ec);
        std::filesystem::resize_file(path, luns[lun].capacitySectors * kSector, ec);
    }
}

}  // namespace trennic::sim::parts
