// The flash-part catalogue parser on arbitrary text, as one file and as the
// tail of another: every table stays within its capacity.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "older/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    trennic::older::PartRows rows;
    trennic::older::FlashListDetail detail;
    trennic::older::Section current = trennic::older::Section::None;
    trennic::older::CatalogueParser(rows, &detail).Parse(text, current);
    trennic::older::CatalogueParser(rows, nullptr).Parse(text, current);
    if (rows.rowCount > 256 || rows.partNames.size() != static_cast<size_t>(rows.rowCount)) {
        __builtin_trap();
    }
    return 0;
}
