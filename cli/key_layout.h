// The partitioned-key layout of `trennic key format`, written as one
// argument or as a small JSON file:
//
//   hidden=1M,data=100M+50M,protected=20M,image=700M
//   [{"type": "hidden", "size": "1M"}, {"type": "data", "public": "100M", "private": "50M"}]
//
// Sizes are sectors, or bytes with K, M, G (KiB, MiB, GiB; whole sectors).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trennic.h"

namespace trennic::cli {

struct KeyLayout {
    std::vector<usb_key_partition_info_t> entries;
    bool hidden = false;
};

// nullopt with `error` set when the text is not a layout.
std::optional<KeyLayout> ParseKeyLayout(const std::string& text, std::string& error);
std::optional<KeyLayout> ReadKeyLayoutFile(const std::string& path, std::string& error);
// "hidden area", "write-protected LUN", ...
const char* KeyLunTypeName(uint32_t type);

}  // namespace trennic::cli
