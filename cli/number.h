// Numbers as the command line takes them: "4", "0x04", "0X1F" (and the
// C-style leading-zero octal "017"); the whole text, nothing around it.
#pragma once

#include <optional>
#include <string_view>

namespace trennic::cli {

// nullopt unless the whole text is such a number from 0 to `max`.
std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long max);

}  // namespace trennic::cli
