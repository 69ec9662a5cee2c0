/*
 * Keeps the device state in a function-local static, built on first use; a reset assigns defaults
 * in place, so references from Current() stay valid.
 */
#include "channel/current_device.h"

namespace trennic::channel {
namespace {
CurrentDevice& State() {
    static CurrentDevice state;
    return state;
}
}  // namespace

CurrentDevice& Current() {
    return State();
}

void ResetCurrentDeviceForTesting() {
    State() = CurrentDevice{};
}

}  // namespace trennic::channel
