// Feeds bytes to the virtual host's description parser (host section and
// drives, as `trennic sim create --from` reads them).
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = trennic::sim::ParseHostDescription(text, "fuzz.json");
    if (parsed) {
        // What is accepted must write back to a description that reads the same.
        for (const auto& drive : parsed.value->drives) {
            auto again =
                trennic::sim::ParseDriveSpec(trennic::sim::DriveSpecToJson(drive), "again");
            if (!again) __builtin_trap();
        }
        auto host =
            trennic::sim::ParseHostSpec(trennic::sim::HostSpecToJson(parsed.value->host), "again");
        if (!host) __builtin_trap();
    }
    return 0;
}
