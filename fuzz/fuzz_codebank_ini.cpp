// The catalogue reader on arbitrary text: lookups of the names a run asks
// for, and of names taken from the input itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const trennic::engine::ProfileText profile(text);
    const std::string version = profile.Get("MAIN", "VER00");
    if (version.size() > trennic::engine::kProfileValueLimit) __builtin_trap();
    profile.Get(version.substr(0, 7), "CB00");
    // A section and key named by the first line of the input.
    const std::string first = text.substr(0, text.find('\n'));
    const size_t eq = first.find('=');
    if (eq != std::string::npos) profile.Get(first.substr(0, eq), first.substr(eq + 1), "");
    return 0;
}
