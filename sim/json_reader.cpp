// The virtual drive's strict JSON reader: numbers, flags, texts, lists and
// objects of known keys.
#include "sim/json_reader.h"

#include <cctype>

namespace trennic::sim::reader {
namespace {

using nlohmann::json;

std::string Not(const char* what, const json& j) {
    return std::string(what) + ", not " + j.type_name();
}

int DigitOf(char c, unsigned base) {
    // The character functions of <cctype> are undefined for negative values, which a plain char
    // above 127 can be.
    const auto u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) return u - '0';
    // Decimal digits have returned already, so only a letter gets here: 'B' becomes 'b' - 'a' + 10
    // = 11.
    if (base == 16 && std::isxdigit(u)) return std::tolower(u) - 'a' + 10;
    return -1;
}

uint64_t FromText(const std::string& text, const std::string& field) {
    // A bare "0x" is too short to count as hex; it is read as decimal and refused at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = hex ? 16 : 10;
    size_t pos = hex ? 2 : 0;
    // Only an empty text ends here, as a hex text has at least one character after its prefix.
    if (pos >= text.size()) throw Refusal{field, "\"" + text + "\" is not a number"};
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = DigitOf(text[pos], base);
        if (digit < 0) throw Refusal{field, "\"" + text + "\" is not a number"};
        const auto d = static_cast<uint64_t>(digit);
        // Tested before multiplying, since the product would wrap silently. In decimal,
        // 1844674407370955161 may still be followed by 5, which gives the largest 64-bit value;
        // followed by 6 it is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - d) / base) {
            throw Refusal{field, "\"" + text + "\" is too large"};
        }
        value = value * base + d;
    }
    return value;
}

}  // namespace

std::string Join(const std::string& base, const std::string& key) {
    return base.empty() ? key : base + "." + key;
}

std::string Index(const std::string& base, size_t i) {
    return base + "[" + std::to_string(i) + "]";
}

uint64_t Number(const json& j, const std::string& field, uint64_t max) {
    uint64_t value = 0;
    // Has to come before the integer test, which is true for unsigned numbers as well: a value
    // above the signed range would be misread there.
    if (j.is_number_unsigned()) {
        value = j.get<uint64_t>();
    } else if (j.is_number_integer()) {
        if (j.get<int64_t>() < 0) throw Refusal{field, "must not be negative"};
        value = static_cast<uint64_t>(j.get<int64_t>());
    } else if (j.is_number_float()) {
        // Goes by the JSON type, not the value, so 2.0 is refused too.
        throw Refusal{field, "must be a whole number"};
    } else if (j.is_string()) {
        value = FromText(j.get<std::string>(), field);
    } else {
        throw Refusal{field, Not("must be a number", j)};
    }
    // Applies to both spellings: with a maximum of 7, 8 and "0x8" are refused alike.
    if (value > max) {
        throw Refusal{field, std::to_string(value) + " is out of range (at most " +
                                 std::to_string(max) + ")"};
    }
    return value;
}

bool Flag(const json& j, const std::string& field) {
    if (!j.is_boolean()) throw Refusal{field, Not("must be true or false", j)};
    return j.get<bool>();
}

std::string Text(const json& j, const std::string& field) {
    if (!j.is_string()) throw Refusal{field, Not("must be a text", j)};
    return j.get<std::string>();
}

// Hands back the same object it was given, so a caller can check and use it in one expression;
// nothing is copied.
const json& List(const json& j, const std::string& field) {
    if (!j.is_array()) throw Refusal{field, Not("must be a list", j)};
    return j;
}

const json& Object(const json& j, const std::string& field) {
    if (!j.is_object()) throw Refusal{field.empty() ? "(top)" : field, Not("must be an object", j)};
    return j;
}

void CheckKeys(const json& j, const std::string& field,
               std::initializer_list<std::string_view> known) {
    // Object runs before the first step, so a value that is not an object is refused before its
    // keys are read.
    for (auto it = Object(j, field).begin(); it != j.end(); ++it) {
        bool listed = false;
        for (const std::string_view key : known) listed |= key == it.key();
        if (!listed) RefuseUnknownKey(Join(field, it.key()));
    }
}

void RefuseUnknownKey(const std::string& field) {
    throw Refusal{field, "unknown key"};
}

// Keeps a reference to the JSON, which must outlive the reader. The type is checked here, so Get
// and Finish can count on an object.
ObjectReader::ObjectReader(const json& j, std::string field) : j_(j), field_(std::move(field)) {
    Object(j_, field_);
}

const json* ObjectReader::Get(const std::string& key) {
    // Recorded before the lookup, and it is this record that Finish compares with the keys
    // present.
    seen_.insert(key);
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
}

void ObjectReader::Finish() const {
    for (auto it = j_.begin(); it != j_.end(); ++it) {
        if (!seen_.count(it.key())) RefuseUnknownKey(Field(it.key()));
    }
}

void ObjectReader::Flag(const std::string& key, bool& out) {
    // The qualified name is needed: inside the class, plain Flag would find this method and not
    // the free function.
    if (const json* j = Get(key)) out = reader::Flag(*j, Field(key));
}

std::optional<std::string> ObjectReader::Text(const std::string& key) {
    const json* j = Get(key);
    // Null stands for a missing key only; a value of another type is refused by reader::Text.
    if (j == nullptr) return std::nullopt;
    return reader::Text(*j, Field(key));
}

}  // namespace trennic::sim::reader
