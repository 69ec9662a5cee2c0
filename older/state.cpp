/*
 * Keeps one record, built on first use and reset in place.
 */
#include "older/state.h"

namespace trennic::older {

OlderState& Older() {
    static OlderState state;
    return state;
}

void ResetOlderForTesting() {
    Older() = OlderState{};
}

}  // namespace trennic::older
