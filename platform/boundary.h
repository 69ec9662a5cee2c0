// The one guard at the kit's C boundary: no exception leaves an exported
// function. A status function reports an allocation failure as
// TN_ERR_NO_MEMORY and anything else as its own failure status; functions
// that return a count, a handle or a flag return their failure value.
// Every export's body is a single call of a guard here or of a frame built on
// one (tools/check_guard.py holds the tree to that).
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "trennic.h"

namespace trennic {

// The mapping itself: an allocation failure gives `onNoMemory`, any other
// escape `onFailure`. A body that returns nothing gives `onFailure` too: the
// caller's answer is then what the body wrote, not the value.
template <typename T, typename F>
T Guard(T onNoMemory, T onFailure, F&& body) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return onFailure;
        } else {
            return static_cast<T>(body());
        }
    } catch (const std::bad_alloc&) {
        return onNoMemory;
    } catch (...) {
        return onFailure;
    }
}

template <typename F>
uint32_t GuardStatus(uint32_t onFailure, F&& body) noexcept {
    static_assert(!std::is_void_v<decltype(body())>, "a status function returns its status");
    return Guard<uint32_t>(TN_ERR_NO_MEMORY, onFailure, std::forward<F>(body));
}

// A count, a handle or a flag has no room for "no memory": every escape
// gives the failure value.
template <typename T, typename F>
T GuardValue(T onFailure, F&& body) noexcept {
    return Guard<T>(onFailure, onFailure, std::forward<F>(body));
}

// A setter answers nothing; an escape leaves whatever it reached.
template <typename F>
void GuardVoid(F&& body) noexcept {
    Guard<int>(0, 0, [&] { body(); });
}

}  // namespace trennic
