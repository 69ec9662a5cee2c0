// The host layer: everything the kit asks of an operating system.
//
// Kit code never includes an operating-system header; it calls Current().
// Backends: the Linux host (real devices), the simulated host (virtual drives
// of sim/), and later a Windows host. The backend is chosen once per process
// at first use, unless a test installs one.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aspi.h"
#include "platform/scsi_request.h"

namespace trennic::platform {

// A kit-visible handle value. Real handles are never 0 and never collide
// with the ASPI pseudo-handles 1, 2, 3, ... (they start well above).
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// Windows access and share flag values, as the kit passes them.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kShareRead = 0x1u;
inline constexpr uint32_t kShareWrite = 0x2u;

enum class DriveType : uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// The version record as the Windows version call fills it.
struct VersionRecord {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t platformId = 0;  // 1 = Windows 95/98/Me, 2 = NT family
};
inline constexpr uint32_t kVersionRecordExtended = 156;
inline constexpr uint32_t kVersionRecordPlain = 148;

struct LocalTime {
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// A named lock that behaves like a named mutex: recursive for its owner.
class NamedLock {
  public:
    virtual ~NamedLock() = default;
    virtual bool Wait() = 0;  // no time limit
    virtual void Release() = 0;
    // Takes the lock only when nobody else holds it; never waits.
    virtual bool TryWait() { return false; }
};

// One present device of a device class (old ASPI hosts only).
struct ClassDevice {
    std::optional<std::string> description;          // none: the property is missing
    bool descriptionFails = false;                   // the property read fails otherwise
    std::map<std::string, std::string> hardwareKey;  // values of the hardware registry key
};

class Host {
  public:
    virtual ~Host() = default;

    // Devices. `path` is a volume path "\\.\E:" or a native path.
    virtual Handle Open(std::string_view path, uint32_t access, uint32_t share) = 0;
    virtual bool Close(Handle h) = 0;
    // Sends one pass-through request; true when it was delivered. Call
    // Send() instead: it writes the trace.
    virtual bool SendPassThrough(Handle h, ScsiRequest& request) = 0;
    virtual bool LockVolume(Handle h) = 0;
    virtual DriveType GetDriveType(std::string_view root) = 0;
    // The name the trace uses for a handle: "E:" or the native path.
    virtual std::string TraceName(Handle h) = 0;

    // Version record; `recordSize` is 156 (extended) or 148 (plain).
    virtual std::optional<VersionRecord> GetVersion(uint32_t recordSize) = 0;

    // ASPI manager (old hosts). Null when the library cannot be loaded.
    virtual AspiManager* LoadAspiManager() = 0;
    virtual void UnloadAspiManager() = 0;
    virtual EventHandle CreateEvent(bool manualReset, bool initiallySet) = 0;
    virtual void SetEvent(EventHandle e) = 0;
    virtual void ResetEvent(EventHandle e) = 0;
    virtual bool WaitEvent(EventHandle e, uint32_t milliseconds) = 0;  // true when signalled
    virtual void CloseEvent(EventHandle e) = 0;

    // Named lock. Create makes it (owned by the caller when asked); Open
    // finds it by name and gives null while nobody created it.
    virtual std::unique_ptr<NamedLock> CreateNamedLock(std::string_view name, bool owned) = 0;
    virtual std::unique_ptr<NamedLock> OpenNamedLock(std::string_view name) = 0;

    // Time. On the simulated host this is a virtual clock.
    virtual void Sleep(uint32_t milliseconds) = 0;
    virtual uint64_t TickMilliseconds() = 0;
    virtual uint64_t TimeSeconds() = 0;
    virtual LocalTime Now() = 0;

    // Device classes and the registry (old ASPI hosts).
    virtual std::optional<std::vector<ClassDevice>> EnumerateClassDevices(
        std::string_view classGuid) = 0;
    virtual std::optional<std::string> ReadRegistryValue(std::string_view keyPath,
                                                         std::string_view name) = 0;
    virtual std::optional<std::vector<std::string>> EnumerateRegistrySubkeys(
        std::string_view keyPath) = 0;

    // Sends and traces. Every request of the kit goes through here.
    bool Send(Handle h, ScsiRequest& request);

    // Where the kit keeps what must outlive a process (recovery journals),
    // as native text: TRENNIC_STATE_DIR, else $XDG_STATE_HOME/trennic, else
    // ~/.local/state/trennic. A virtual host keeps its own in its folder.
    virtual std::string StateDirectory();
};

// The backend of this process.
Host& Current();
// Installs a backend for this process (tests); the previous one is dropped.
void InstallHost(std::unique_ptr<Host> host);
// Drops the installed backend, so that the next Current() chooses again.
void ResetHost();

// The trace: one line per request when TRENNIC_TRACE names a file.
// "E: ca 00 00 00 00 00 00 00 00 00 in 512 ok"
void TraceRequest(std::string_view drive, const uint8_t* cdb10, Direction direction,
                  uint32_t length, bool delivered);
std::string FormatTraceLine(std::string_view drive, const uint8_t* cdb10, Direction direction,
                            uint32_t length, bool delivered);
// Tests point the trace somewhere else (empty: off); re-reads nothing after.
void SetTraceFile(const std::string& path);

// Files as the kit sees them. Paths may be Windows-style (backslashes,
// letter case ignored, "*" and "?" in the last part) or native.
namespace files {
// The native path of an existing file or directory, resolved the Windows way.
std::optional<std::string> Resolve(std::string_view kitPath);
bool FileExists(std::string_view kitPath);
bool DirectoryExists(std::string_view kitPath);
std::optional<std::vector<uint8_t>> ReadWholeFile(std::string_view kitPath);
// Names (not paths) of the entries matching the pattern's last part.
std::vector<std::string> FindFiles(std::string_view kitPattern);
// The process's current directory as native text.
std::string CurrentDirectory();

// Native paths only, no Windows-style resolution: the kit's own files.
// Makes the directory and its parents (mode 0700 for new ones).
bool MakeDirectories(const std::string& nativeDir);
// Replaces the file at once or not at all: a temporary file beside it,
// written, flushed to the disk, renamed over it, the directory flushed too.
bool WriteFileAtomic(const std::string& nativePath, const std::vector<uint8_t>& bytes);
bool RemoveFile(const std::string& nativePath);
// Bytes a non-privileged writer may still use on the directory's file system.
std::optional<uint64_t> FreeBytes(const std::string& nativeDir);
}  // namespace files

}  // namespace trennic::platform

namespace trennic::platform {
// Handles cross the C interface as pointers.
inline Handle FromApi(void* h) {
    return reinterpret_cast<Handle>(h);
}
inline void* ToApi(Handle h) {
    return reinterpret_cast<void*>(h);
}
}  // namespace trennic::platform
