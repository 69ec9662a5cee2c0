#include "device/settings.h"

#include <cstring>

#include "platform/boundary.h"
#include "trennic.h"

namespace trennic::device {

// Built with its defaults on the first call. The reference is to the live object, so callers that
// keep it see later changes.
Settings& KitSettings() {
    static Settings settings;
    return settings;
}

void ResetSettingsForTesting() {
    KitSettings() = Settings{};
}

namespace {
// Clears the first `length` bytes and copies at most `length` characters; a
// text that fits brings its terminator, a longer one never reaches the last byte.
template <size_t N>
void StoreText(char (&field)[N], const char* text) {
    constexpr size_t length = N - 1;
    // Null keeps the old text, whereas an empty string clears it.
    if (text == nullptr) return;
    std::memset(field, 0, length);
    // Looking one character past `length` is enough to tell a longer text from one that fits. For
    // a label, length is 11: "NONAME" gives 6 and copies 7 bytes, while 20 characters give 12 and
    // copy 11, leaving the zero in the last byte untouched.
    const size_t n = strnlen(text, length + 1);
    if (n <= length) {
        std::memcpy(field, text, n + 1);
    } else {
        std::memcpy(field, text, length);
    }
}
}  // namespace

void StoreLabel(char (&label)[kLabelLength + 1], const char* text) {
    StoreText(label, text);
}
void StorePath(char (&path)[kPathLength + 1], const char* text) {
    StoreText(path, text);
}

}  // namespace trennic::device

using trennic::device::KitSettings;

void gSetControllerType(unsigned char bMask) {
    trennic::GuardVoid([&] { KitSettings().controllerMask = bMask; });
}

void gGetControllerType(unsigned char* pbMask) {
    trennic::GuardVoid([&] {
        if (pbMask != nullptr) *pbMask = KitSettings().controllerMask;
    });
}

void gSetCheckVidPid(unsigned short wVid, unsigned short wPid) {
    trennic::GuardVoid([&] {
        KitSettings().checkVid = wVid;
        KitSettings().checkPid = wPid;
    });
}

void gGetCheckVidPid(unsigned short* pwVid, unsigned short* pwPid) {
    trennic::GuardVoid([&] {
        if (pwVid != nullptr) *pwVid = KitSettings().checkVid;
        if (pwPid != nullptr) *pwPid = KitSettings().checkPid;
    });
}

void gSetDefaultLabel(const char* szLabel) {
    trennic::GuardVoid([&] { trennic::device::StoreLabel(KitSettings().defaultLabel, szLabel); });
}
void gSetLUN0Label(const char* szLabel) {
    trennic::GuardVoid([&] { trennic::device::StoreLabel(KitSettings().lun0Label, szLabel); });
}
void gSetLUN1Label(const char* szLabel) {
    trennic::GuardVoid([&] { trennic::device::StoreLabel(KitSettings().lun1Label, szLabel); });
}
void gSetImagePath(const char* szPath) {
    trennic::GuardVoid([&] { trennic::device::StorePath(KitSettings().imagePath, szPath); });
}
void gSetHiddenPath(const char* szPath) {
    trennic::GuardVoid([&] { trennic::device::StorePath(KitSettings().hiddenPath, szPath); });
}
void gSetLUN0Path(const char* szPath) {
    trennic::GuardVoid([&] { trennic::device::StorePath(KitSettings().lun0Path, szPath); });
}
void gSetLUN1Path(const char* szPath) {
    trennic::GuardVoid([&] { trennic::device::StorePath(KitSettings().lun1Path, szPath); });
}
