// Finding the recovery drive by its controller's chip ID.
#pragma once

#include <cstdint>
#include <string>

namespace trennic::device {

// "\\.\E:" for a letter: the volume path every open by letter uses.
std::string VolumePath(char letter);

}  // namespace trennic::device
