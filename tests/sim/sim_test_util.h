// Raw command blocks for the virtual drive's tests: the controller is
// checked here on its own, without the kit's builders.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/host.h"

namespace trennic::testing {

// The outcome of one command. For a read `data` is what came back; otherwise it is the buffer that
// was sent.
struct Sent {
    bool delivered = false;
    std::vector<uint8_t> data;
};

inline Sent SendRaw(platform::Handle h, std::initializer_list<uint8_t> cdb, Direction direction,
                    uint32_t length, const std::vector<uint8_t>& out = {}) {
    // Value-initialised, so command bytes that `cdb` does not list are zero: {0xCA} goes out as
    // 0xCA and nine zeros.
    ScsiRequest request{};
    request.record.Length = 44;
    request.record.TargetId = 1;
    request.record.CdbLength = 10;
    request.record.SenseInfoLength = 24;
    request.record.SenseInfoOffset = 48;
    // Out and None both give 0; they differ in the length and the data.
    request.record.DataIn = direction == Direction::In ? 1 : 0;
    request.record.DataTransferLength = length;
    size_t i = 0;
    for (uint8_t b : cdb) request.record.Cdb[i++] = b;
    Sent sent;
    sent.data.assign(length, 0);
    if (direction == Direction::Out && !out.empty()) {
        // Shorter data is followed by zeros from the assign above, longer data is cut at `length`.
        std::memcpy(sent.data.data(), out.data(), std::min<size_t>(out.size(), length));
    }
    // A command without data passes null, not the address of an empty buffer.
    request.data = length ? sent.data.data() : nullptr;
    sent.delivered = platform::ActiveHost().Send(h, request);
    return sent;
}

inline platform::Handle OpenLetter(char letter) {
    // Spells the Windows device path of a drive letter, as in \\.\E:
    const char path[] = {'\\', '\\', '.', '\\', letter, ':', '\0'};
    return platform::ActiveHost().OpenDevice(path, platform::kGenericRead | platform::kGenericWrite,
                                             platform::kShareRead | platform::kShareWrite);
}

}  // namespace trennic::testing
