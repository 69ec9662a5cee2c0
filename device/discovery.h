// Finding the recovery drive by its controller's chip ID.
#pragma once

#include <cstdint>
#include <string>

namespace trennic::device {

// "\\.\E:" for a letter: the volume path every open by letter uses.
std::string VolumePath(char letter);

// The reserved-sector index of the U-block for the two recovery families;
// 0 for any other chip.
uint8_t RecoveryUBlockIndex(uint32_t chipId);

}  // namespace trennic::device
