// The Windows pass-through request, built and read back without the OS.
//
// The layout is the native one of this build (IOCTL_SCSI_PASS_THROUGH_DIRECT:
// 56 bytes with a 64-bit pointer, 44 with a 32-bit one), followed by the sense
// area the structure points at by offset. The Windows host checks it against
// the system's own declaration; everything else here runs on any host, so
// the request building is tested on Linux too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/scsi_request.h"

namespace trennic::platform::passthrough {

inline constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
inline constexpr uint8_t kDataOut = 0;          // SCSI_IOCTL_DATA_OUT
inline constexpr uint8_t kDataIn = 1;           // SCSI_IOCTL_DATA_IN
inline constexpr uint8_t kDataUnspecified = 2;  // SCSI_IOCTL_DATA_UNSPECIFIED
inline constexpr uint8_t kStatusGood = 0x00;

struct Direct {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;  // seconds
    void* DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

struct DirectWithSense {
    Direct sptd;
    uint32_t filler;
    uint8_t sense[32];
};

static_assert(offsetof(Direct, DataIn) == 8);
static_assert(offsetof(Direct, DataTransferLength) == 12);
static_assert(offsetof(Direct, TimeOutValue) == 16);
static_assert(offsetof(Direct, DataBuffer) == (sizeof(void*) == 8 ? 24 : 20));
static_assert(offsetof(Direct, SenseInfoOffset) == (sizeof(void*) == 8 ? 32 : 24));
static_assert(offsetof(Direct, Cdb) == (sizeof(void*) == 8 ? 36 : 28));
static_assert(sizeof(Direct) == (sizeof(void*) == 8 ? 56 : 44));

// The structure for one request, its data at `buffer` (the caller's, or an
// aligned copy of it). Null when it cannot be sent safely: a command-block
// length of 0 or above 16, or a data phase without a buffer.
std::optional<DirectWithSense> Build(const ScsiRequest& request, void* buffer);

// Whether `data` must travel through an aligned copy for an adapter with
// this alignment mask (IO_SCSI_CAPABILITIES.AlignmentMask).
bool NeedsAlignedCopy(const void* data, uint32_t alignmentMask);

// Reads the answer back into the request (SCSI status, the sense bytes) and
// says whether it succeeded: only when the ioctl did and the device answered
// GOOD. A check condition is a failure, its sense kept for the caller.
bool Finish(bool ioctlSucceeded, const DirectWithSense& answer, ScsiRequest& request);

}  // namespace trennic::platform::passthrough
