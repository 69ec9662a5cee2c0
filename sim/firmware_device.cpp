// Device firmware of the virtual controller.
#include "sim/firmware.h"

namespace trennic::sim {

std::optional<bool> DeviceFirmwareCommand(FirmwareContext& /*context*/,
                                          const Command& /*command*/) {
    return std::nullopt;
}

void FillDeviceFactoryState(DriveState& /*state*/) {}

std::optional<SimError> ValidateDeviceSection(const nlohmann::json& section,
                                              const std::string& file) {
    if (!section.is_object()) return SimError{file, "device", "must be an object"};
    return std::nullopt;
}

}  // namespace trennic::sim
