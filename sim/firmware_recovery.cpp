// Recovery firmware of the virtual controller.
#include "sim/firmware.h"

namespace trennic::sim {

std::optional<bool> RecoveryFirmwareCommand(FirmwareContext& /*context*/,
                                            const Command& /*command*/) {
    return std::nullopt;
}

void FillRecoveryFactoryState(DriveState& /*state*/) {}

std::optional<SimError> ValidateRecoverySection(const nlohmann::json& section,
                                                const std::string& file) {
    if (!section.is_object()) return SimError{file, "recovery", "must be an object"};
    return std::nullopt;
}

}  // namespace trennic::sim
