// Text fields of the caller's record and the Windows-style paths built from
// them. Every path fits the 260-character buffer the record's directory
// field was sized for; one that would not is refused, never cut.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace trennic::engine {

inline constexpr size_t kPathBuffer = 260;  // with the terminator

// The text of a fixed-size field: up to its first NUL, or the whole field.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Copies `text` into a fixed-size field, cut to fit and NUL-terminated;
// the rest of the field is cleared.
template <size_t N>
void StoreField(char (&field)[N], std::string_view text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), n);
}

// "dir\name", or nullopt when it does not fit the path buffer.
inline std::optional<std::string> JoinPath(std::string_view dir, std::string_view name) {
    if (dir.size() + 1 + name.size() >= kPathBuffer) return std::nullopt;
    std::string path(dir);
    path += '\\';
    path += name;
    return path;
}

}  // namespace trennic::engine
