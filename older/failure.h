// How the older family's steps fail: the code goes into the kit's last-error
// value and ends the call, whose exported function returns it.
#pragma once

#include <cstdint>

#include "engine/last_error.h"

namespace trennic::older {

struct Failed {
    uint32_t status;
};

[[noreturn]] inline void Fail(uint32_t status) {
    engine::SetLastError(status);
    throw Failed{status};
}

}  // namespace trennic::older
