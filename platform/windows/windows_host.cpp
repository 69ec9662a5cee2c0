// The Windows host: volumes through CreateFileA, pass-through with
// IOCTL_SCSI_PASS_THROUGH_DIRECT, the volume lock with FSCTL_LOCK_VOLUME and
// FSCTL_DISMOUNT_VOLUME, named locks as named mutexes. The legacy part reads
// device classes and the registry and loads the ASPI manager (32-bit only).
#include "platform/host.h"
// After the kit's headers: windows.h renames functions by macro, among them
// names of the host's own methods.
#include <windows.h>
// clang-format off
#include <winioctl.h>
#include <ntddscsi.h>
#include <setupapi.h>
// clang-format on
#undef CreateEvent
#undef ResetEvent

#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "platform/backends.h"
#include "platform/lock_file.h"
#include "platform/scsi_pass_through.h"

namespace trennic::platform {
namespace {

namespace pt = passthrough;

// Transfer hands the kit's own request structure straight to DeviceIoControl, so its size, field
// offsets and constants must equal those of the Windows headers. A mismatch stops the build here
// instead of garbling requests at run time.
static_assert(sizeof(pt::Direct) == sizeof(SCSI_PASS_THROUGH_DIRECT));
static_assert(offsetof(pt::Direct, DataBuffer) == offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer));
static_assert(offsetof(pt::Direct, SenseInfoOffset) ==
              offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset));
static_assert(offsetof(pt::Direct, Cdb) == offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb));
static_assert(pt::kIoctlScsiPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT);
static_assert(pt::kDataIn == SCSI_IOCTL_DATA_IN && pt::kDataOut == SCSI_IOCTL_DATA_OUT &&
              pt::kDataUnspecified == SCSI_IOCTL_DATA_UNSPECIFIED);
// DriveTypeOf casts the number from GetDriveTypeA to DriveType, which works only while both number
// the kinds alike.
static_assert(static_cast<uint32_t>(DriveType::Removable) == DRIVE_REMOVABLE &&
              static_cast<uint32_t>(DriveType::CdRom) == DRIVE_CDROM &&
              static_cast<uint32_t>(DriveType::RamDisk) == DRIVE_RAMDISK);

// The letter of "\\.\E:" (either case); none for anything else.
std::optional<char> LetterOfVolumePath(std::string_view path) {
    // The length is tested first, so the fixed positions read after it are in range.
    if (path.size() != 6 || path.substr(0, 4) != "\\\\.\\" || path[5] != ':') return std::nullopt;
    const char c = path[4];
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c;
    return std::nullopt;
}

// Accepts "e:", "E:\" and "E:/" and gives 'E' for each. A longer path such as "E:\dir" gives none,
// because only a bare root names a drive here.
std::optional<char> LetterOfRoot(std::string_view root) {
    if (root.size() < 2 || root.size() > 3 || root[1] != ':') return std::nullopt;
    if (root.size() == 3 && root[2] != '\\' && root[2] != '/') return std::nullopt;
    const char c = root[0];
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c;
    return std::nullopt;
}

// The bus a volume's device hangs on; none when the driver does not say.
std::optional<STORAGE_BUS_TYPE> BusTypeOf(HANDLE h) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    // The driver appends its vendor and product strings to the descriptor, so the buffer is larger
    // than the structure. It is aligned because the answer is read in place through a descriptor
    // pointer. An answer shorter than the fixed part counts as no answer.
    alignas(8) uint8_t answer[1024]{};
    DWORD returned = 0;
    if (!::DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer,
                           sizeof answer, &returned, nullptr) ||
        returned < sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
        return std::nullopt;
    }
    return reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(answer)->BusType;
}

uint32_t AlignmentMaskOf(HANDLE h) {
    IO_SCSI_CAPABILITIES caps{};
    DWORD returned = 0;
    if (!::DeviceIoControl(h, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps, sizeof caps,
                           &returned, nullptr)) {
        // A mask of 0 asks for no alignment, so a driver that does not report its capabilities
        // gets the caller's buffers as they are.
        return 0;
    }
    return caps.AlignmentMask;
}

// Owns the mutex handle and closes it on destruction. Windows ties ownership of a mutex to a
// thread, so Release has to run on the thread whose Wait succeeded.
class MutexLock final : public NamedLock {
  public:
    explicit MutexLock(HANDLE h) : h_(h) {}
    ~MutexLock() override { ::CloseHandle(h_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    bool Wait() override {
        // An abandoned mutex (its owner died) is ours now, as on Linux.
        const DWORD r = ::WaitForSingleObject(h_, INFINITE);
        return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    void Release() override { ::ReleaseMutex(h_); }

  private:
    HANDLE h_;
};

// Mutex names may not hold a backslash; the lock file's name rules serve.
std::string MutexName(std::string_view name) {
    return LockFileName(name);
}

// Shared between the handle table and the requests in flight. The last holder to let go runs the
// destructor, so the Windows handle cannot close under a running request. It also closes the
// handle when OpenDevice gives up halfway.
struct OpenedVolume {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string traceName;
    uint32_t alignmentMask = 0;
    std::mutex mutex;  // one request at a time per handle
    ~OpenedVolume() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// ---- The legacy part ------------------------------------------------------

class LoadedAspi final : public AspiManager {
  public:
    // Takes over the loaded module and frees it on destruction, after which both function pointers
    // are dead. Either pointer may be null when the DLL lacks that export; the calls then return
    // 0.
    LoadedAspi(HMODULE module, FARPROC support, FARPROC send)
        : module_(module), support_(support), send_(send) {}
    ~LoadedAspi() override { ::FreeLibrary(module_); }
    LoadedAspi(const LoadedAspi&) = delete;
    LoadedAspi& operator=(const LoadedAspi&) = delete;

    bool HasSupportInfo() const override { return support_ != nullptr; }
    bool HasSendCommand() const override { return send_ != nullptr; }
    uint32_t GetSupportInfo() override {
        if (support_ == nullptr) return 0;
        return reinterpret_cast<DWORD(__cdecl*)()>(reinterpret_cast<void*>(support_))();
    }
    uint32_t SendCommand(void* block) override {
        if (send_ == nullptr) return 0;
        return reinterpret_cast<DWORD(__cdecl*)(void*)>(reinterpret_cast<void*>(send_))(block);
    }

  private:
    HMODULE module_;
    FARPROC support_;
    FARPROC send_;
};

// Splits "hklm\Software\X" into HKEY_LOCAL_MACHINE and "Software\X". The root name matches in
// either case, in its long form or, for two of the roots, its short one. The returned keys are
// predefined, so nobody has to close them.
std::optional<std::pair<HKEY, std::string>> SplitKeyPath(std::string_view path) {
    static const std::pair<const char*, HKEY> kRoots[] = {
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {"HKCU", HKEY_CURRENT_USER},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKEY_USERS", HKEY_USERS},
    };
    const size_t slash = path.find('\\');
    const std::string_view root = path.substr(0, slash);
    for (const auto& [name, key] : kRoots) {
        // The view is not null-terminated, so the comparison is bounded by its length. Equal
        // lengths are required first; otherwise "HK" would match as a prefix of "HKLM".
        if (root.size() == std::strlen(name) && _strnicmp(root.data(), name, root.size()) == 0) {
            // A bare root such as "HKLM" gives an empty subkey, which RegOpenKeyExA takes as the
            // root key itself.
            return std::make_pair(key, slash == std::string_view::npos
                                           ? std::string()
                                           : std::string(path.substr(slash + 1)));
        }
    }
    return std::nullopt;
}

std::optional<std::string> StringValue(HKEY key, const char* name) {
    DWORD type = 0, size = 0;
    // The first call passes no buffer and learns only type and size. Values that are not strings
    // are refused here; a REG_EXPAND_SZ is returned with its %variables% unexpanded.
    if (::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    std::string value(size, '\0');
    // A value that grew since the size was read no longer fits, and the call fails rather than
    // returning part of it.
    if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                           &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The size counts stored bytes, usually with a terminator, and the registry does not enforce
    // one. Trimming makes "USB" the same string whether it was stored with no null, one or
    // several.
    value.resize(std::min<size_t>(size, value.size()));
    while (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
}

// Collects a key's string values by name. Values of other types drop out because StringValue gives
// none for them.
std::map<std::string, std::string> StringValues(HKEY key) {
    std::map<std::string, std::string> values;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // RegEnumValueA overwrites this with the length of the name it found, so it must be set
        // back to the full buffer size on each pass.
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        const LONG r = ::RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) continue;
        if (auto v = StringValue(key, name)) values[name] = *v;
    }
    return values;
}

class WindowsLegacy final : public LegacyHost {
  public:
    ~WindowsLegacy() override { UnloadAspiManager(); }

    // Loads the DLL on the first call and returns the same object until UnloadAspiManager. The
    // pointer stays owned by this class, and unloading leaves it dangling, so callers must drop it
    // first. Null means the DLL could not be loaded, and a later call tries again.
    AspiManager* LoadAspiManager() override {
        std::lock_guard lock(mutex_);
#ifdef _WIN64
        // The manager is a 32-bit DLL: a 64-bit process cannot load it.
        return nullptr;
#else
        if (!aspi_) {
            const HMODULE m = ::LoadLibraryA("WNASPI32.DLL");
            if (m == nullptr) return nullptr;
            // A missing export does not fail the load: its pointer is null, which HasSupportInfo
            // or HasSendCommand reports.
            aspi_ = std::make_unique<LoadedAspi>(m, ::GetProcAddress(m, "GetASPI32SupportInfo"),
                                                 ::GetProcAddress(m, "SendASPI32Command"));
        }
        return aspi_.get();
#endif
    }
    void UnloadAspiManager() override {
        std::lock_guard lock(mutex_);
        aspi_.reset();
    }

    EventHandle CreateEvent(bool manualReset, bool initiallySet) override {
        // Null security attributes and no name keep the event private to this process and its
        // handle uninherited.
        const HANDLE e = ::CreateEventA(nullptr, manualReset, initiallySet, nullptr);
        return e == nullptr ? kNoEvent : reinterpret_cast<EventHandle>(e);
    }
    void SignalEvent(EventHandle e) override {
        if (e != kNoEvent) ::SetEvent(reinterpret_cast<HANDLE>(e));
    }
    void ResetEvent(EventHandle e) override {
        if (e != kNoEvent) ::ResetEvent(reinterpret_cast<HANDLE>(e));
    }
    bool WaitEvent(EventHandle e, uint32_t milliseconds) override {
        if (e == kNoEvent) return false;
        // False covers a timeout and a failed wait alike. A successful wait on an auto-reset event
        // also clears it.
        return ::WaitForSingleObject(reinterpret_cast<HANDLE>(e), milliseconds) == WAIT_OBJECT_0;
    }
    void CloseEvent(EventHandle e) override {
        if (e != kNoEvent) ::CloseHandle(reinterpret_cast<HANDLE>(e));
    }

    // None means the GUID did not parse or the device set could not be opened; an empty list means
    // the class has no present devices.
    std::optional<std::vector<ClassDevice>> EnumerateClassDevices(
        std::string_view classGuid) override {
        GUID guid{};
        if (!ParseGuid(classGuid, guid)) return std::nullopt;
        const HDEVINFO set = ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE) return std::nullopt;
        std::vector<ClassDevice> devices;
        SP_DEVINFO_DATA info{};
        // SetupAPI rejects the structure unless its size is filled in before the first call.
        info.cbSize = sizeof info;
        for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
            ClassDevice device;
            char text[512];
            DWORD type = 0, size = 0;
            if (::SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DEVICEDESC, &type,
                                                    reinterpret_cast<BYTE*>(text), sizeof text,
                                                    &size)) {
                // Registry strings may lack a terminator, so the length search stops at the end of
                // the buffer.
                device.description = std::string(text, strnlen(text, sizeof text));
            } else if (::GetLastError() != ERROR_INVALID_DATA) {
                device.descriptionFails = true;
            }
            const HKEY key =
                ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            // A failed open is reported as INVALID_HANDLE_VALUE, not null. Such a device stays in
            // the list with an empty hardwareKey.
            if (key != INVALID_HANDLE_VALUE) {
                device.hardwareKey = StringValues(key);
                ::RegCloseKey(key);
            }
            devices.push_back(std::move(device));
        }
        ::SetupDiDestroyDeviceInfoList(set);
        return devices;
    }

    std::optional<std::string> ReadRegistryValue(std::string_view keyPath,
                                                 std::string_view name) override {
        const auto split = SplitKeyPath(keyPath);
        if (!split) return std::nullopt;
        HKEY key = nullptr;
        if (::RegOpenKeyExA(split->first, split->second.c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        // RegQueryValueExA needs a terminated name, which the view does not promise. An empty name
        // reads the key's default value.
        auto value = StringValue(key, std::string(name).c_str());
        ::RegCloseKey(key);
        return value;
    }

    std::optional<std::vector<std::string>> EnumerateRegistrySubkeys(
        std::string_view keyPath) override {
        const auto split = SplitKeyPath(keyPath);
        if (!split) return std::nullopt;
        HKEY key = nullptr;
        if (::RegOpenKeyExA(split->first, split->second.c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::vector<std::string> paths;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD size = sizeof name;
            const LONG r = ::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            // Ends at the last subkey, and also at any other error, so the list then holds what
            // was read up to that point.
            if (r != ERROR_SUCCESS) break;
            // The caller's own spelling of the path is kept in front: "HKLM\Software" with subkey
            // "X" gives "HKLM\Software\X", which can go straight back into ReadRegistryValue.
            paths.push_back(std::string(keyPath) + "\\" + std::string(name, size));
        }
        ::RegCloseKey(key);
        return paths;
    }

  private:
    // "{4D36E967-E325-11CE-BFC1-08002BE10318}" (braces optional).
    static bool ParseGuid(std::string_view text, GUID& out) {
        if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
            text = text.substr(1, 36);
        }
        if (text.size() != 36) return false;
        uint8_t bytes[16];
        size_t n = 0;
        for (size_t i = 0; i < text.size();) {
            // Dashes belong at exactly these four places. The groups between them have 8, 4, 4, 4
            // and 12 digits, all even, so a pair of digits does not straddle a dash and the 32
            // digits fill the 16 bytes exactly.
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i++] != '-') return false;
                continue;
            }
            int v = 0;
            for (int k = 0; k < 2; ++k, ++i) {
                const char c = text[i];
                const int d = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
                if (d < 0) return false;
                v = v * 16 + d;
            }
            bytes[n++] = static_cast<uint8_t>(v);
        }
        // The first three fields are numbers written with the high digit first, so they are
        // assembled by shifts: "4D36E967" becomes 0x4D36E967. A plain copy would reverse their
        // bytes on a little-endian machine. Data4 is a byte array and keeps the text's order.
        out.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                    (uint32_t{bytes[2]} << 8) | bytes[3];
        out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
        out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
        std::memcpy(out.Data4, bytes + 8, 8);
        return true;
    }

    // Guards aspi_ while it is loaded or unloaded; calls made through the returned manager are not
    // covered.
    std::mutex mutex_;
    std::unique_ptr<LoadedAspi> aspi_;
};

// ---- The host -------------------------------------------------------------

class WindowsHost final : public Host {
  public:
    // Opens a drive letter's volume, checks its bus and files it under a new kit handle. Callers
    // see only that number, not the Windows handle. A path of another form, a failed open and a
    // bus other than USB all give kInvalidHandle.
    Handle OpenDevice(std::string_view path, uint32_t access, uint32_t share) override {
        const auto letter = LetterOfVolumePath(path);
        if (!letter) return kInvalidHandle;
        const std::string volume = "\\\\.\\" + std::string(1, *letter) + ":";
        const HANDLE h = ::CreateFileA(volume.c_str(), access, share, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
        // From here on the object owns the Windows handle, so the early return below closes it.
        auto opened = std::make_shared<OpenedVolume>();
        opened->h = h;
        opened->traceName = std::string(1, *letter) + ":";
        // Only USB drives: never a fixed disk of the machine.
        if (BusTypeOf(h) != BusTypeUsb) return kInvalidHandle;
        opened->alignmentMask = AlignmentMaskOf(h);
        // The volume is complete before it enters the table, so other threads can read its name
        // and mask without a lock.
        std::lock_guard lock(mutex_);
        const Handle kit = nextHandle_++;
        handles_[kit] = std::move(opened);
        return kit;
    }

    bool CloseDevice(Handle h) override {
        // Declared outside the locked block so that, if this is the last reference, CloseHandle
        // runs after the table's mutex is released and does not hold up other handles.
        std::shared_ptr<OpenedVolume> volume;
        {
            std::lock_guard lock(mutex_);
            auto it = handles_.find(h);
            if (it == handles_.end()) return false;
            volume = std::move(it->second);
            handles_.erase(it);
        }
        return true;  // closed when the last request in flight lets go
    }

    bool Transfer(Handle h, ScsiRequest& request) override {
        // The shared pointer keeps the volume open for the whole request even if CloseDevice runs
        // meanwhile. Find has released the table's mutex by now, so a slow command blocks only
        // requests on the same volume.
        const auto volume = Find(h);
        if (!volume) return false;
        std::lock_guard lock(volume->mutex);
        const uint32_t length = request.record.DataTransferLength;
        void* data = request.data;
        std::vector<uint8_t> copy;
        if (length != 0 && data != nullptr && pt::NeedsAlignedCopy(data, volume->alignmentMask)) {
            // Over-allocate and round up: the mask is 2^n - 1.
            copy.resize(length + volume->alignmentMask);
            auto at = reinterpret_cast<std::uintptr_t>(copy.data());
            // With mask 3 and storage at 0x1001 the sum is 0x1004, and clearing the low two bits
            // leaves 0x1004. Rounding skips at most the mask's value in bytes, which is the extra
            // room allocated above.
            at = (at + volume->alignmentMask) & ~std::uintptr_t{volume->alignmentMask};
            data = reinterpret_cast<void*>(at);
            // Only outgoing data is copied in; for other directions the buffer starts as zeros.
            if (DirectionOf(request.record) == Direction::Out) {
                std::memcpy(data, request.data, length);
            }
        }
        auto native = pt::Build(request, data);
        if (!native) return false;
        DWORD returned = 0;
        // The same structure serves as input and output, so the driver's status comes back in it
        // for Finish to read.
        const bool ok =
            ::DeviceIoControl(volume->h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &*native, sizeof *native,
                              &*native, sizeof *native, &returned, nullptr) != FALSE;
        // Copied back while the request still points at the caller's buffer; after a failed call
        // that buffer is left untouched.
        if (ok && !copy.empty() && DirectionOf(request.record) == Direction::In) {
            std::memcpy(request.data, data, length);
        }
        return pt::Finish(ok, *native, request);
    }

    bool LockVolume(Handle h) override {
        const auto volume = Find(h);
        if (!volume) return false;
        DWORD returned = 0;
        // The lock comes first: it fails while others have files open on the volume, and the
        // dismount is then not tried. The lock belongs to this handle and ends when the handle
        // closes.
        if (!::DeviceIoControl(volume->h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned,
                               nullptr)) {
            return false;
        }
        return ::DeviceIoControl(volume->h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0,
                                 &returned, nullptr) != FALSE;
    }

    DriveType DriveTypeOf(std::string_view root) override {
        const auto letter = LetterOfRoot(root);
        if (!letter) return DriveType::NoRootDir;
        // GetDriveTypeA wants the trailing backslash, so the root is rebuilt from its letter and
        // "E:" and "e:/" both ask about "E:\".
        const std::string path = std::string(1, *letter) + ":\\";
        const UINT type = ::GetDriveTypeA(path.c_str());
        return type <= DRIVE_RAMDISK ? static_cast<DriveType>(type) : DriveType::Unknown;
    }

    std::string TraceName(Handle h) override {
        const auto volume = Find(h);
        return volume ? volume->traceName : std::string("?");
    }

    std::optional<VersionRecord> QueryVersion(VersionForm) override {
        // GetVersionExA answers what the program's manifest claims; the
        // kernel's own call tells the truth.
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
        OSVERSIONINFOW info{};
        // RtlGetVersion needs the structure's size to be set by the caller.
        info.dwOSVersionInfoSize = sizeof info;
        // ntdll is already mapped into every Windows process, so this takes no reference and there
        // is nothing to free.
        const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        const auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                     ::GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
        if (get == nullptr || get(&info) != 0) return std::nullopt;
        return VersionRecord{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber,
                             info.dwPlatformId};
    }

    std::unique_ptr<NamedLock> CreateNamedLock(std::string_view name, bool owned) override {
        const HANDLE h = ::CreateMutexA(nullptr, FALSE, MutexName(name).c_str());
        if (h == nullptr) return nullptr;
        auto lock = std::make_unique<MutexLock>(h);
        // Ask for it after creating: CreateMutexA does not give an existing
        // mutex to the caller even when asked to.
        if (owned && !lock->Wait()) return nullptr;
        return lock;
    }

    std::unique_ptr<NamedLock> OpenNamedLock(std::string_view name) override {
        const HANDLE h =
            ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, MutexName(name).c_str());
        if (h == nullptr) return nullptr;
        return std::make_unique<MutexLock>(h);
    }

    // The leading :: picks the Win32 function; without it the method would call itself.
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }
    // Counts from system start in 64 bits, so it does not wrap after 49.7 days as the 32-bit
    // counter does. Use it for intervals, TimeSeconds for calendar time.
    uint64_t TickMilliseconds() override { return ::GetTickCount64(); }
    uint64_t TimeSeconds() override { return static_cast<uint64_t>(std::time(nullptr)); }
    LocalTime LocalNow() override {
        SYSTEMTIME t{};
        ::GetLocalTime(&t);
        return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    }

    // Points into this object, so it is valid only as long as the host and must not be deleted.
    LegacyHost* Legacy() override { return &legacy_; }

  private:
    // Returns a counted reference instead of the table entry, so the volume outlives a CloseDevice
    // on another thread. An unknown or closed handle gives null.
    std::shared_ptr<OpenedVolume> Find(Handle h) {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(h);
        return it == handles_.end() ? nullptr : it->second;
    }

    std::mutex mutex_;
    std::map<Handle, std::shared_ptr<OpenedVolume>> handles_;
    // Counts up with each successful open and is not handed back on close, so a stale handle finds
    // nothing rather than a volume opened later.
    Handle nextHandle_ = 0x1000;
    WindowsLegacy legacy_;
};

}  // namespace

// Each call builds a separate host with its own handle table, so a handle from one means nothing
// to another.
std::unique_ptr<Host> MakeWindowsHost() {
    return std::make_unique<WindowsHost>();
}

}  // namespace trennic::platform
