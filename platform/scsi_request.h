// The pass-through request record every command is built in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trennic {

// Byte layout of the 32-bit pass-through record (header, filler, sense area).
// On a 64-bit host the data buffer's address does not fit the 4-byte
// DataBuffer field, so the pointer travels beside the record in `data`;
// DataBuffer32 keeps its low 32 bits only for the record's own sake.
#pragma pack(push, 1)
struct ScsiRecord {
    uint16_t Length;  // 44
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;        // 10
    uint8_t SenseInfoLength;  // 24, or 0
    uint8_t DataIn;           // 1 = from the device
    uint8_t reserved[3];
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;  // seconds
    uint32_t DataBuffer32;
    uint32_t SenseInfoOffset;  // 48
    uint8_t Cdb[16];
    uint32_t filler;
    uint8_t Sense[32];
};
#pragma pack(pop)

static_assert(offsetof(ScsiRecord, ScsiStatus) == 2);
static_assert(offsetof(ScsiRecord, TargetId) == 4);
static_assert(offsetof(ScsiRecord, SenseInfoLength) == 7);
static_assert(offsetof(ScsiRecord, DataIn) == 8);
static_assert(offsetof(ScsiRecord, DataTransferLength) == 12);
static_assert(offsetof(ScsiRecord, TimeOutValue) == 16);
static_assert(offsetof(ScsiRecord, DataBuffer32) == 20);
static_assert(offsetof(ScsiRecord, SenseInfoOffset) == 24);
static_assert(offsetof(ScsiRecord, Cdb) == 28);
static_assert(offsetof(ScsiRecord, filler) == 44);
static_assert(offsetof(ScsiRecord, Sense) == 48);
static_assert(sizeof(ScsiRecord) == 80);

// Why a request was not delivered, as the transport said it; all zero when it
// had nothing to say. Kept beside the record so that the trace can show it.
struct TransportStatus {
    int error = 0;              // errno of a failed pass-through call
    uint16_t hostStatus = 0;    // the adapter's status (0x03: timed out)
    uint16_t driverStatus = 0;  // the driver's status, "sense available" left out
};

struct ScsiRequest {
    ScsiRecord record{};
    void* data = nullptr;  // the caller's buffer; the data moves without copies
    TransportStatus transport{};
};

enum class Direction { In, Out, None };

// Direction as the record says it: DataIn 1 is in; otherwise out when there is data.
inline Direction DirectionOf(const ScsiRecord& r) {
    if (r.DataIn == 1) return Direction::In;
    return r.DataTransferLength == 0 ? Direction::None : Direction::Out;
}

}  // namespace trennic
