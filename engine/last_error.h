// The kit's last-error value: one number for the whole process, 0 at start.
// Failing steps store their code here; nothing ever clears it, so a call that
// succeeds leaves the previous value in place.
#pragma once

#include <cstdint>

namespace trennic::engine {

uint32_t LastError();
void SetLastError(uint32_t value);
void ResetLastErrorForTesting();

}  // namespace trennic::engine
