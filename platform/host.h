// The host layer: everything the kit asks of an operating system.
//
// Kit code never includes an operating-system header; it calls ActiveHost().
// Backends: the Linux and the Windows host (real devices), the simulated host
// (virtual drives of sim/) and the null host. The backend is chosen once per
// process, at first use or before it (platform/backends.h), unless a test
// installs one.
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
#include "platform/usb_tree.h"

namespace trennic::platform {

// A kit-visible handle value. Real handles are never 0 and never collide
// with the ASPI pseudo-handles 1, 2, 3, ... (they start well above).
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// Access and share flags, with the values the kit's callers pass (the
// Windows ones), so that a handle opened through the C interface and one
// opened inside the kit ask for the same thing.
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

// What the host answers when asked which operating system it is.
struct VersionRecord {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t platformId = 0;  // 1 = Windows 95/98/Me, 2 = NT family
};
// The two forms of the question: the extended record (156 bytes on Windows)
// and the plain one (148 bytes), which older hosts answer instead.
enum class VersionForm { Extended, Plain };

struct LocalTime {
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Where a drive sits, by what stays the same across its reboot and tells
// look-alike drives apart (blank drives share a serial, or have none).
struct DriveLocation {
    // The USB device's bus and port chain, the Linux form: "1-2.3" is port 3
    // of the hub on port 2 of bus 1. The same for every LUN of the device.
    // Empty: the host cannot say which port the drive is on.
    std::string portPath;
    // The unit itself as the USB tree lists it (UsbStorageUnit's interface
    // paths): "/dev/sdb" on Linux, the LUN image on the simulated host. One
    // per LUN; after a reboot it may name another unit.
    std::string diskPath;
    // Names the physical device among this host's, the same for all its LUNs
    // and across its reboot: the port path on Linux (the disk path for a disk
    // on no USB port), the drive folder on the simulated host.
    std::string device;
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

// The optional legacy part of a host: what only Windows 95/98/Me hosts have
// (the ASPI manager with its completion events, the device classes and the
// registry keys the old SCSI enumeration keeps). A backend without it
// returns null from Host::Legacy(); the kit then behaves as on a host whose
// ASPI manager cannot be loaded and whose registry holds nothing.
class LegacyHost {
  public:
    virtual ~LegacyHost() = default;

    // The ASPI manager, loaded on first call; null when it cannot be loaded.
    // Unload releases it (a later Load loads it again).
    virtual AspiManager* LoadAspiManager() = 0;
    virtual void UnloadAspiManager() = 0;

    // Completion events of ASPI requests. Create gives kNoEvent when it
    // fails. WaitEvent is true when the event was signalled within the time
    // (it does not reset a manual-reset event). Closing kNoEvent does nothing.
    virtual EventHandle CreateEvent(bool manualReset, bool initiallySet) = 0;
    virtual void SignalEvent(EventHandle e) = 0;
    virtual void ResetEvent(EventHandle e) = 0;
    virtual bool WaitEvent(EventHandle e, uint32_t milliseconds) = 0;
    virtual void CloseEvent(EventHandle e) = 0;

    // Present devices of a device class; none when the class cannot be read.
    virtual std::optional<std::vector<ClassDevice>> EnumerateClassDevices(
        std::string_view classGuid) = 0;
    // A value of a registry key; none when the key or value is missing or
    // cannot be read.
    virtual std::optional<std::string> ReadRegistryValue(std::string_view keyPath,
                                                         std::string_view name) = 0;
    // Full paths of a key's subkeys; none when the key cannot be opened.
    virtual std::optional<std::vector<std::string>> EnumerateRegistrySubkeys(
        std::string_view keyPath) = 0;
};

// The core every backend provides. Calls may come from any thread; a backend
// serialises what needs it. No method throws for an operating-system failure:
// each reports it in its result.
class Host {
  public:
    virtual ~Host() = default;

    // Opens a device: a volume path "\\.\E:" (the drive map decides which
    // device a letter shows) or a native path the backend accepts. Gives
    // kInvalidHandle when the path names nothing, the backend refuses it, or
    // the access asked for is not granted.
    virtual Handle OpenDevice(std::string_view path, uint32_t access, uint32_t share) = 0;
    // False when the handle was not open (it stays closed either way).
    virtual bool CloseDevice(Handle h) = 0;
    // Carries one pass-through request to the device and back. True only when
    // the operating system, the transport and the driver all delivered it;
    // the SCSI status and sense stay in the request for the caller. The kit
    // calls Send() instead, which also writes the trace.
    virtual bool Transfer(Handle h, ScsiRequest& request) = 0;
    // Takes the volume for this handle alone until it is closed; false when
    // the volume is in use (mounted, or held by another handle).
    virtual bool LockVolume(Handle h) = 0;
    // The drive type of a letter's root "E:\"; NoRootDir for a letter the
    // drive map does not hold.
    virtual DriveType DriveTypeOf(std::string_view root) = 0;
    // The name the trace uses for a handle: "E:" or the native path.
    virtual std::string TraceName(Handle h) = 0;

    // The operating system this host reports; none when it does not answer
    // that form of the question.
    virtual std::optional<VersionRecord> QueryVersion(VersionForm form) = 0;

    // Named lock across threads and processes. Create makes it (owned by the
    // caller when asked; null when it cannot be made); Open finds it by name
    // and gives null while nobody created it.
    virtual std::unique_ptr<NamedLock> CreateNamedLock(std::string_view name, bool owned) = 0;
    virtual std::unique_ptr<NamedLock> OpenNamedLock(std::string_view name) = 0;

    // Time. On the simulated host this is a virtual clock: sleeping advances
    // it at once. Tick counts milliseconds from an arbitrary start; TimeSeconds
    // is seconds since 1970; LocalNow the local calendar time.
    virtual void Sleep(uint32_t milliseconds) = 0;
    virtual uint64_t TickMilliseconds() = 0;
    virtual uint64_t TimeSeconds() = 0;
    virtual LocalTime LocalNow() = 0;

    // The legacy part, or null when this host has none.
    virtual LegacyHost* Legacy() { return nullptr; }

    // The USB tree (optional). Null: this host has no tree to offer, which
    // the kit treats like a computer without USB host controllers. The source
    // lives as long as the host; each ReadTree() takes a fresh snapshot, and
    // the device paths in it are paths Open() accepts.
    virtual UsbTreeSource* UsbTree() { return nullptr; }

    // Where the drive that `path` (as OpenDevice takes it: "\\.\E:" or a
    // native path) names sits now, read afresh at each call. None: the path
    // names no present drive, or the host cannot place drives at all (the
    // default).
    virtual std::optional<DriveLocation> LocateDrive(std::string_view /*path*/) {
        return std::nullopt;
    }

    // Sends and traces. Every request of the kit goes through here.
    bool Send(Handle h, ScsiRequest& request);

    // Where the kit keeps what must outlive a process (recovery journals),
    // as native text: TRENNIC_STATE_DIR, else $XDG_STATE_HOME/trennic, else
    // ~/.local/state/trennic. A virtual host keeps its own in its folder.
    virtual std::string StateDirectory();
};

// The backend of this process, chosen at first use (see ProgramHostChooser).
Host& ActiveHost();
// Installs a backend for this process (tests); the previous one is dropped.
void InstallHost(std::unique_ptr<Host> host);
// Drops the installed backend, so that the next ActiveHost() chooses again.
void ResetHost();

// The trace: one line per request when SetTraceFile or, before any call of
// it, TRENNIC_TRACE names a file.
// "E: ca 00 00 00 00 00 00 00 00 00 in 512 ok"
// A request that was not delivered may carry the transport's reason after
// "fail": "... fail host=0x03 driver=0x06 errno=5".
void TraceRequest(std::string_view drive, const uint8_t* cdb10, Direction direction,
                  uint32_t length, bool delivered, const TransportStatus& transport = {});
std::string FormatTraceLine(std::string_view drive, const uint8_t* cdb10, Direction direction,
                            uint32_t length, bool delivered, const TransportStatus& transport = {});
// Points the trace at a file (empty: off); TRENNIC_TRACE is not read after.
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
