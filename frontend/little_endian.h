// Little-endian fields of the checks' own sectors and files.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace mendal {

// On a little-endian machine one move; the byte loop elsewhere.
inline void PutLe64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

inline uint64_t GetLe64(const uint8_t* p) {
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace mendal
