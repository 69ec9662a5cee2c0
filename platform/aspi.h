// The ASPI manager's execute and abort blocks, as the kit and the manager share them.
#pragma once

#include <cstdint>

namespace trennic::platform {

using EventHandle = std::intptr_t;
inline constexpr EventHandle kNoEvent = 0;

inline constexpr uint8_t kAspiExecScsiCmd = 0x02;
inline constexpr uint8_t kAspiAbortSrb = 0x03;
inline constexpr uint8_t kAspiFlagDataIn = 0x08;
inline constexpr uint8_t kAspiFlagDataOut = 0x10;
inline constexpr uint8_t kAspiFlagEventNotify = 0x40;
inline constexpr uint8_t kAspiStatusPending = 0x00;
inline constexpr uint8_t kAspiStatusDone = 0x01;
inline constexpr uint8_t kAspiStatusAborted = 0x02;
inline constexpr uint8_t kAspiStatusError = 0x04;

// Execute request. The first bytes of every ASPI block are command and status.
// Pointer-sized fields make it larger than the 32-bit manager's block; it is
// cleared whole before each use.
struct AspiExecBlock {
    uint8_t command;  // 0x02
    volatile uint8_t status;
    uint8_t hostAdapter;
    uint8_t flags;
    uint32_t headerReserved;
    uint8_t target;
    uint8_t lun;
    uint16_t reserved1;
    uint32_t bufferLength;
    void* buffer;
    uint8_t senseLength;
    uint8_t cdbLength;
    uint8_t adapterStatus;
    uint8_t targetStatus;
    EventHandle postEvent;  // the completion event when flags has 0x40
    uint8_t reserved2[20];
    uint8_t cdb[16];
    uint8_t sense[18];
};

struct AspiAbortBlock {
    uint8_t command;  // 0x03
    volatile uint8_t status;
    uint8_t hostAdapter;
    uint8_t flags;
    uint32_t headerReserved;
    void* toAbort;
};

// Either block starts with the command byte; the manager looks at it first.
class AspiManager {
  public:
    virtual ~AspiManager() = default;
    virtual bool HasSupportInfo() const = 0;  // export present
    virtual bool HasSendCommand() const = 0;  // export present
    virtual uint32_t GetSupportInfo() = 0;
    virtual uint32_t SendCommand(void* block) = 0;
};

}  // namespace trennic::platform
