// The HEX loader on arbitrary text, into the callers' buffer sizes and a
// small one: nothing may land outside (AddressSanitizer watches).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/hex_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> text(data, size);
    for (size_t length : {size_t{37}, size_t{8192}, size_t{16384}, size_t{21504}, size_t{26624}}) {
        auto dest = std::make_unique<uint8_t[]>(length);
        trennic::engine::ParseHexImage(text, dest.get(), length);
    }
    return 0;
}
