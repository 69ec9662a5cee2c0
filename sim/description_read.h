// Reading one host or one drive description (internal to sim/): the pieces
// ParseHostSpec, ParseDriveSpec and ParseHostDescription are made of. They
// throw reader::Refusal; `base` is the field path of the object read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/sim.h"

namespace trennic::sim {

HostSpec ReadHost(const nlohmann::json& j, const std::string& base);
DriveSpec ReadDrive(const nlohmann::json& j, const std::string& base, const std::string& file);

// "E" or "e:" as 'E'.
char ToLetter(const nlohmann::json& j, const std::string& field);
LetterType ToLetterType(const nlohmann::json& j, const std::string& field);
// A drive folder name: no path, nothing hidden, none of the host's own names.
bool SafeName(const std::string& name);

}  // namespace trennic::sim
