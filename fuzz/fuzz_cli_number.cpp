// The command line's number parser on arbitrary text and limits: what it
// accepts is a plain number within the limit that reads back the same in
// decimal and in hex; signs, spaces and anything after the digits are refused.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the limit: the widths the options use, or all.
    static constexpr unsigned long kLimits[] = {0xFF, 0xFFFF, 0xFFFFFFFFul, ~0ul};
    const unsigned long max = kLimits[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto value = trennic::cli::ParseNumber(text, max);
    if (!value) return 0;
    if (*value > max || text.empty()) __builtin_trap();
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != 'x' && c != 'X') {
            __builtin_trap();
        }
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", *value);
    if (trennic::cli::ParseNumber(std::to_string(*value), max) != value ||
        trennic::cli::ParseNumber(hex, max) != value) {
        __builtin_trap();
    }
    return 0;
}
