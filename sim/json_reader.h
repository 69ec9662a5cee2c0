// The one strict reader of the JSON the virtual drive is described by (host
// and drive descriptions, their firmware and USB sections): what it refuses
// names the field and says why.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sim/sim.h"

namespace trennic::sim::reader {

// Thrown inside a reader only; turned into a SimError at its edge.
struct Refusal {
    std::string field;
    std::string message;
};

// "base.key" (the key alone at the top) and "base[i]".
std::string Join(const std::string& base, const std::string& key);
std::string Index(const std::string& base, size_t i);

// The one rule for numbers: a JSON whole number from 0, or a text holding
// one, "0x1A2B" (hex) or "123" (decimal; a leading 0 is not octal), of at
// most `max`. Negative, fractional, too large or of another type: refused.
uint64_t Number(const nlohmann::json& j, const std::string& field, uint64_t max);
bool Flag(const nlohmann::json& j, const std::string& field);
std::string Text(const nlohmann::json& j, const std::string& field);
const nlohmann::json& List(const nlohmann::json& j, const std::string& field);
const nlohmann::json& Object(const nlohmann::json& j, const std::string& field);
// An object whose keys are all among `known`.
void CheckKeys(const nlohmann::json& j, const std::string& field,
               std::initializer_list<std::string_view> known);
[[noreturn]] void RefuseUnknownKey(const std::string& field);

// An object read key by key: Finish() refuses whatever key was not asked for.
class ObjectReader {
  public:
    ObjectReader(const nlohmann::json& j, std::string field);
    // Null when the key is missing; the key is known from now on either way.
    const nlohmann::json* Get(const std::string& key);
    std::string Field(const std::string& key) const { return Join(field_, key); }
    void Finish() const;

    // Optional fields: `out` keeps its value when the key is missing.
    template <typename T>
    void Number(const std::string& key, T& out, uint64_t max = std::numeric_limits<T>::max()) {
        if (const nlohmann::json* j = Get(key)) {
            out = static_cast<T>(reader::Number(*j, Field(key), max));
        }
    }
    void Flag(const std::string& key, bool& out);
    std::optional<std::string> Text(const std::string& key);

  private:
    const nlohmann::json& j_;
    std::string field_;
    std::set<std::string> seen_;
};

// Runs `read`: what it refuses, as an error of `file`.
template <typename Read>
std::optional<SimError> RefusalOf(const std::string& file, Read&& read) {
    try {
        read();
    } catch (const Refusal& refusal) {
        return SimError{file, refusal.field, refusal.message};
    }
    return std::nullopt;
}

// What `read` returns, or what it refuses as an error of `file` (JSON
// errors among them, with no field).
template <typename T, typename Read>
SimResult<T> Guard(const std::string& file, Read&& read) {
    SimResult<T> result;
    try {
        result.value = read();
    } catch (const Refusal& refusal) {
        result.error = SimError{file, refusal.field, refusal.message};
    } catch (const nlohmann::json::exception& e) {
        result.error = SimError{file, "", e.what()};
    }
    return result;
}

}  // namespace trennic::sim::reader
