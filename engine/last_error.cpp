/*
 * Keeps the process-wide value in a function-local atomic, built on first use, so threads can
 * store and read it without a lock.
 */
#include "engine/last_error.h"

#include <atomic>

namespace trennic::engine {
namespace {

std::atomic<uint32_t>& Value() {
    static std::atomic<uint32_t> value{0};
    return value;
}

}  // namespace

uint32_t LastError() {
    return Value().load();
}
void SetLastError(uint32_t value) {
    Value().store(value);
}
void ResetLastErrorForTesting() {
    Value().store(0);
}

}  // namespace trennic::engine
