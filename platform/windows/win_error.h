// Windows error codes, mapped once at the edge of the host layer.
#pragma once

#include <cstdint>

namespace trennic::platform::windows {

// The errno value a Win32 error code stands for (EIO for the rest).
int ErrnoOf(uint32_t win32Error);

}  // namespace trennic::platform::windows
