// The exported choice of the virtual host and the trace file, and the host's
// own name of a drive.
#include <string>

#include "backends/choose.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

using namespace trennic;

extern "C" {

uint32_t Trennic_SetVirtualHost(const char* szHostDir) {
    return GuardStatus(TN_ERR_NO_DRIVE, [&]() -> uint32_t {
        // No folder means no request: the call succeeds without taking the choice, so a later call
        // can still make it.
        if (szHostDir == nullptr || *szHostDir == '\0') return TN_OK;
        switch (backends::UseVirtualHost(szHostDir)) {
            case backends::VirtualHostResult::Installed:
                return TN_OK;
            case backends::VirtualHostResult::AlreadyChosen:
                return TN_ERR_DRIVE_BUSY;
            case backends::VirtualHostResult::Unusable:
                break;
        }
        // The null host is installed by now, so the choice is used up and a second call with a
        // folder gets TN_ERR_DRIVE_BUSY.
        return TN_ERR_NO_DRIVE;
    });
}

uint32_t Trennic_GetNativeDiskName(const char* szDrvName, char* szName, uint32_t cbName) {
    return GuardStatus(TN_ERR_NO_MEMORY, [&]() -> uint32_t {
        if (szDrvName == nullptr || szName == nullptr || cbName == 0) return TN_ERR_NO_DRIVE;
        const std::string name = platform::ActiveHost().NativeDiskName(szDrvName);
        if (name.empty()) return TN_ERR_NO_DRIVE;
        // The terminator needs a byte too: a name of 10 characters needs cbName of at least 11.
        // Nothing is written to szName on this or the earlier error returns.
        if (name.size() >= cbName) return TN_ERR_BUFFER_TOO_SMALL;
        name.copy(szName, name.size());
        szName[name.size()] = '\0';
        return TN_OK;
    });
}

uint32_t Trennic_SetTraceFile(const char* szPath) {
    return GuardStatus(TN_ERR_NO_MEMORY, [&] {
        // A null path is passed on as an empty one, so callers may use either.
        platform::SetTraceFile(szPath != nullptr ? szPath : "");
        return TN_OK;
    });
}

}  // extern "C"
