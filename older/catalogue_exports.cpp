// The exported part-number, code-bank and serial-number functions.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "channel/commands.h"
#include "engine/last_error.h"
#include "older/catalogue.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::older {
namespace {

// Appends ":name" for each name while the text (with its terminator) fits
// the caller's 260-byte buffer. Every name counts its length plus one, empty
// ones too, as the candidate lists have always been measured.
void JoinNames(char* out, const std::vector<std::string>& names) {
    std::memset(out, 0, kSelectionText);
    size_t total = 0, used = 0;
    for (const auto& name : names) {
        total += name.size() + 1;
        if (total >= kSelectionText) break;
        if (name.empty()) continue;
        out[used++] = ':';
        std::copy_n(name.data(), name.size(), out + used);  // the memset ends the text
        used += name.size();
    }
}

// Rebuilds the index on each call and leaves it in the shared state, where GetInfo later matches
// against it. Having no fitting row is no error: the result of MatchFlashId is dropped and the
// caller gets an empty text with TN_OK.
uint32_t GetPartNumber(platform::Handle h, char* out) {
    std::array<uint8_t, channel::kSectorSize> ids{};
    if (!channel::CmdReadFlashIds(h, ids.data()) ||
        std::all_of(ids.begin(), ids.begin() + 5, [](uint8_t b) { return b == 0; })) {
        engine::SetLastError(TN_ERR_OLD_FLASH_IDS);
        return TN_ERR_OLD_FLASH_IDS;
    }
    if (!IndexFlashLists()) return TN_ERR_OLD_NO_CATALOGUE;
    MatchFlashId({ids[0], ids[1], ids[2], ids[3], ids[4]}, "");
    JoinNames(out, Older().matchedPartNames);
    return TN_OK;
}

void GetCodeBank(char* out) {
    std::vector<std::string> folders;
    for (auto& name : platform::files::FindFiles("CodeBank\\*.*")) {
        if (platform::files::DirectoryExists("CodeBank\\" + name)) folders.push_back(name);
    }
    JoinNames(out, folders);
}

// The stores are cut to fit: a longer text keeps its first characters.
uint32_t Select(std::string& store, const char* text, size_t capacity) {
    // A null text leaves the store as it was.
    if (text == nullptr) return TN_ERR_OLD_ARGUMENT;
    store.assign(text, strnlen(text, capacity - 1));
    return TN_OK;
}

// Parts, banks and selections leave their failure code in the last-error
// value, as the rest of the family does (block access alone does not).
uint32_t Kept(uint32_t status) {
    if (status != TN_OK) engine::SetLastError(status);
    return status;
}

}  // namespace
}  // namespace trennic::older

using trennic::older::Kept;
using trennic::older::Older;

uint32_t TN_GET_PartNumber(TN_HANDLE hDevice, char* szPartNumbers) {
    return trennic::GuardStatus(TN_ERR_OLD_NO_CATALOGUE, [&]() -> uint32_t {
        if (szPartNumbers == nullptr) return Kept(TN_ERR_OLD_ARGUMENT);
        return Kept(
            trennic::older::GetPartNumber(trennic::platform::FromApi(hDevice), szPartNumbers));
    });
}

uint32_t TN_SET_PartNumber(const char* szPartNumber) {
    return trennic::GuardStatus(TN_ERR_OLD_ARGUMENT, [&]() -> uint32_t {
        return Kept(trennic::older::Select(Older().selectedPartNumber, szPartNumber,
                                           trennic::older::kSelectionText));
    });
}

// A folder that cannot be listed lists nothing: the list is cleared first,
// and any escape but an allocation failure still answers TN_OK.
uint32_t TN_GET_CodeBank(char* szCodeBanks) {
    return trennic::GuardStatus(TN_OK, [&]() -> uint32_t {
        if (szCodeBanks == nullptr) return Kept(TN_ERR_OLD_ARGUMENT);
        std::memset(szCodeBanks, 0, trennic::older::kSelectionText);
        trennic::older::GetCodeBank(szCodeBanks);
        return TN_OK;
    });
}

uint32_t TN_SET_CodeBank(const char* szCodeBank) {
    return trennic::GuardStatus(TN_ERR_OLD_ARGUMENT, [&]() -> uint32_t {
        return Kept(trennic::older::Select(Older().selectedCodeBank, szCodeBank,
                                           trennic::older::kSelectionText));
    });
}

uint32_t TN_SET_SerialNumber(const char* szSerial) {
    return trennic::GuardStatus(TN_ERR_OLD_ARGUMENT, [&]() -> uint32_t {
        return Kept(
            trennic::older::Select(Older().selectedSerial, szSerial, trennic::older::kSerialText));
    });
}

void gSetOlderDefaultVid(unsigned short wVid) {
    trennic::GuardVoid([&] { Older().defaultVid = wVid; });
}

void gGetOlderDefaultVid(unsigned short* pwVid) {
    trennic::GuardVoid([&] {
        if (pwVid != nullptr) *pwVid = Older().defaultVid;
    });
}
