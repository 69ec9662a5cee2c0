// The one guard at the kit's C boundary: no exception leaves an exported
// function. A status function reports an allocation failure as
// TN_ERR_NO_MEMORY and anything else as its own failure status; functions
// that return a count, a handle or a flag return their failure value.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "trennic.h"

namespace trennic {

template <typename F>
uint32_t GuardStatus(uint32_t onFailure, F&& body) noexcept {
    try {
        return static_cast<uint32_t>(body());
    } catch (const std::bad_alloc&) {
        return TN_ERR_NO_MEMORY;
    } catch (...) {
        return onFailure;
    }
}

template <typename T, typename F>
T GuardValue(T onFailure, F&& body) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return onFailure;
        } else {
            return static_cast<T>(body());
        }
    } catch (...) {
        return onFailure;
    }
}

}  // namespace trennic
