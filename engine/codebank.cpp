// Choosing the code-bank version and its files from the catalogue.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/paths.h"
#include "engine/profile.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::engine {
namespace {

constexpr char kCatalogue[] = "CBVer.ini";
constexpr char kMain[] = "MAIN";
constexpr int kSlots = 20;

// The number is printed as two upper-case hex digits, so entry 10 of the CB run is looked up as
// CB0A and not CB10.
std::string KeyName(const char* prefix, unsigned n) {
    char key[16];
    std::snprintf(key, sizeof key, "%s%02X", prefix, n);
    return key;
}

uint32_t GetCodeBankFiles(_SDeviceInfo_4RecoveryAndUdate& r, std::string_view dir) {
    r.dwCodeBankFileCount = 0;
    auto cataloguePath = JoinPath(dir, kCatalogue);
    if (!cataloguePath || !platform::files::DirectoryExists(dir)) return TN_ERR_CODEBANK_DIR;
    if (!platform::files::FileExists(*cataloguePath)) return TN_ERR_CODEBANK_INI;
    // An unreadable catalogue reads like an empty one: every key is missing.
    bool tooLarge = false;
    const auto loaded = LoadProfile(*cataloguePath, &tooLarge);
    if (tooLarge) return TN_ERR_FILE_TOO_LARGE;
    const ProfileText catalogue = loaded.value_or(ProfileText(""));

    if (r.bUpdateCodeBank == 1) {
        std::string value = catalogue.Get(kMain, KeyName("VER", 0));
        if (value == kProfileDefault) return TN_ERR_CODEBANK_NO_VERSION;
        // The last key of the unbroken run is the newest version.
        for (unsigned n = 0; value != kProfileDefault; ++n) {
            StoreField(r.szCodeBankVer, std::string_view(value).substr(0, 7));
            value = catalogue.Get(kMain, KeyName("VER", n + 1));
        }
    }

    const std::string section(FieldText(r.szCodeBankVer));
    uint32_t status = TN_OK;
    uint32_t count = 0;
    std::string value = catalogue.Get(section, KeyName("CB", 0));
    if (value == kProfileDefault) {
        status = TN_ERR_CODEBANK_NO_FILES;
    } else {
        for (unsigned n = 0; n < kSlots; ++n) {
            if (const size_t comma = value.find(','); comma != std::string::npos) {
                size_t start = comma + 1;
                while (start < value.size() && value[start] == ' ') ++start;
                StoreField(r.szCodeBankFile[n], std::string_view(value).substr(start));
            }
            count = n + 1;
            if (n + 1 == kSlots) break;
            value = catalogue.Get(section, KeyName("CB", n + 1));
            if (value == kProfileDefault) break;
        }
    }

    auto versionDir = JoinPath(dir, section);
    if (!versionDir) return TN_ERR_CODEBANK_DIR;
    StoreField(r.szCodeBankDir, *versionDir);
    r.dwCodeBankFileCount = count;
    return status;
}

}  // namespace
}  // namespace trennic::engine

uint32_t Trennic_GetCodeBankFiles(_SDeviceInfo_4RecoveryAndUdate* pInfo,
                                  const char* szCodeBankDir) {
    return trennic::GuardStatus(TN_ERR_CODEBANK_DIR, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_CODEBANK_DIR;
        if (szCodeBankDir == nullptr) {
            pInfo->dwCodeBankFileCount = 0;
            return TN_ERR_CODEBANK_DIR;
        }
        return trennic::engine::GetCodeBankFiles(*pInfo, szCodeBankDir);
    });
}
