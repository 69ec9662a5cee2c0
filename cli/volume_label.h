// What a FAT volume label written by the kit can hold: ASCII letters,
// digits and spaces, 11 at most. The kit drops anything else, so the tool
// refuses it up front instead of writing a label the user did not give.
#pragma once

#include <optional>
#include <string>

namespace trennic::cli {

// Why `label` cannot be held as it is written; none when it can.
std::optional<std::string> LabelProblem(const std::string& label);

}  // namespace trennic::cli
