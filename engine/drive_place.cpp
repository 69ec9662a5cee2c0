#include "engine/drive_place.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/boundary.h"
#include "trennic.h"

namespace trennic::engine {

static_assert(sizeof(TN_DRIVE_PLACE) == 64 + 260 + 260);
static_assert(offsetof(TN_DRIVE_PLACE, szDiskPath) == 64);
static_assert(offsetof(TN_DRIVE_PLACE, szDevice) == 324);

bool IsPlaced(const platform::DriveLocation& place) {
    return !place.portPath.empty() || !place.device.empty() || !place.diskPath.empty();
}

bool SamePlace(const platform::DriveLocation& before, const platform::DriveLocation& now) {
    if (!before.portPath.empty()) return before.portPath == now.portPath;
    if (!before.device.empty()) return before.device == now.device;
    return before.diskPath == now.diskPath;
}

namespace {

// "E:" and "e" name the volume "\\.\E:", as every open by letter does.
std::string VolumePathOf(const std::string& path) {
    const bool letter =
        !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (!letter || !(path.size() == 1 || (path.size() == 2 && path[1] == ':'))) return path;
    const char upper = static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
    return std::string("\\\\.\\") + upper + ":";
}

}  // namespace

std::string ClaimName(const std::string& drivePath) {
    const auto place = platform::ActiveHost().LocateDrive(VolumePathOf(drivePath));
    if (place && !place->portPath.empty()) return "drive-port-" + place->portPath;
    if (place && !place->device.empty()) return "drive-device-" + place->device;
    return "drive-" + drivePath;
}

namespace {

bool Copy(const std::string& text, char* out, size_t size) {
    if (text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

std::string Field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

platform::DriveLocation FromRecord(const TN_DRIVE_PLACE& p) {
    return {Field(p.szPortPath, sizeof p.szPortPath), Field(p.szDiskPath, sizeof p.szDiskPath),
            Field(p.szDevice, sizeof p.szDevice)};
}

uint32_t Locate(const char* path, TN_DRIVE_PLACE& out) {
    std::memset(&out, 0, sizeof out);
    const auto place = platform::ActiveHost().LocateDrive(path);
    if (!place) return TN_ERR_NO_DRIVE;
    if (!Copy(place->portPath, out.szPortPath, sizeof out.szPortPath) ||
        !Copy(place->diskPath, out.szDiskPath, sizeof out.szDiskPath) ||
        !Copy(place->device, out.szDevice, sizeof out.szDevice)) {
        std::memset(&out, 0, sizeof out);
        return TN_ERR_BUFFER_TOO_SMALL;
    }
    return TN_OK;
}

uint32_t Same(const char* path, const TN_DRIVE_PLACE& before) {
    const auto was = FromRecord(before);
    const auto now = platform::ActiveHost().LocateDrive(path);
    if (!IsPlaced(was)) return TN_OK;  // nothing was known to compare with
    return now && SamePlace(was, *now) ? TN_OK : TN_ERR_DRIVE_CHANGED;
}

}  // namespace
}  // namespace trennic::engine

uint32_t Trennic_LocateDrive(const char* szDrvName, TN_DRIVE_PLACE* pPlace) {
    return trennic::GuardStatus(TN_ERR_NO_DRIVE, [&]() -> uint32_t {
        if (szDrvName == nullptr || pPlace == nullptr) return TN_ERR_NO_DRIVE;
        return trennic::engine::Locate(szDrvName, *pPlace);
    });
}

uint32_t Trennic_IsSameDrive(const char* szDrvName, const TN_DRIVE_PLACE* pPlace) {
    return trennic::GuardStatus(TN_ERR_DRIVE_CHANGED, [&]() -> uint32_t {
        if (szDrvName == nullptr || pPlace == nullptr) return TN_ERR_DRIVE_CHANGED;
        return trennic::engine::Same(szDrvName, *pPlace);
    });
}
