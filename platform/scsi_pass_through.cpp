#include "platform/scsi_pass_through.h"

#include <algorithm>
#include <cstring>

namespace trennic::platform::passthrough {

std::optional<DirectWithSense> Build(const ScsiRequest& request, void* buffer) {
    const ScsiRecord& r = request.record;
    if (r.CdbLength == 0 || r.CdbLength > sizeof r.Cdb) return std::nullopt;
    if (r.DataTransferLength != 0 && buffer == nullptr) return std::nullopt;

    DirectWithSense w{};
    Direct& d = w.sptd;
    d.Length = sizeof(Direct);
    d.PathId = r.PathId;
    d.TargetId = r.TargetId;
    d.Lun = r.Lun;
    d.CdbLength = r.CdbLength;
    d.SenseInfoLength = std::min<uint8_t>(r.SenseInfoLength, sizeof w.sense);
    d.SenseInfoOffset = offsetof(DirectWithSense, sense);
    d.TimeOutValue = r.TimeOutValue;
    switch (DirectionOf(r)) {
        case Direction::In:
            d.DataIn = kDataIn;
            break;
        case Direction::Out:
            d.DataIn = kDataOut;
            break;
        case Direction::None:
            d.DataIn = kDataUnspecified;
            break;
    }
    if (r.DataTransferLength != 0) {
        d.DataTransferLength = r.DataTransferLength;
        d.DataBuffer = buffer;
    }
    std::memcpy(d.Cdb, r.Cdb, r.CdbLength);
    return w;
}

bool NeedsAlignedCopy(const void* data, uint32_t alignmentMask) {
    return (reinterpret_cast<std::uintptr_t>(data) & alignmentMask) != 0;
}

bool Finish(bool ioctlSucceeded, const DirectWithSense& answer, ScsiRequest& request) {
    ScsiRecord& r = request.record;
    if (!ioctlSucceeded) return false;
    r.ScsiStatus = answer.sptd.ScsiStatus;
    const size_t sense =
        std::min<size_t>({answer.sptd.SenseInfoLength, sizeof answer.sense, sizeof r.Sense});
    std::memcpy(r.Sense, answer.sense, sense);
    return r.ScsiStatus == kStatusGood;
}

}  // namespace trennic::platform::passthrough
