// The downloaded code's own file beside firmware.json: written once per
// download, read back into the firmware state as hex.
#include "sim/code_store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "sim/drive_files.h"
#include "sim/hex_text.h"
#include "sim/internal.h"

namespace trennic::sim {
namespace {

using nlohmann::json;

constexpr const char* kCodePrefix = "code-";
constexpr const char* kCodeSuffix = ".bin";
constexpr const char* kCodeFileKey = "codeFile";

// The code as the firmware state holds it; null when it holds none.
std::string* CodeText(json& firmware) {
    auto core = firmware.find("core");
    if (core == firmware.end() || !core->is_object()) return nullptr;
    auto code = core->find("code");
    if (code == core->end() || !code->is_string()) return nullptr;
    return code->get_ptr<std::string*>();
}

bool IsCodeFileName(const std::string& name) {
    const size_t prefix = std::strlen(kCodePrefix), suffix = std::strlen(kCodeSuffix);
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kCodePrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kCodeSuffix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<long>(prefix),
                       name.end() - static_cast<long>(suffix),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Code files left by a program that stopped between writing one and
// naming it.
void RemoveCodeFilesBut(const std::string& dir, const std::string& keep) {
    std::error_code ec;
    std::vector<std::string> stale;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != keep && IsCodeFileName(name)) stale.push_back(name);
    }
    for (const auto& name : stale) std::filesystem::remove(dir + "/" + name, ec);
}

// Holds the downloaded code aside while the rest of the firmware state is
// compared or written; puts it back when it goes.
class CodeAside {
  public:
    explicit CodeAside(json& firmware) : text_(CodeText(firmware)) {
        if (text_ != nullptr) text_->swap(held_);
    }
    ~CodeAside() {
        if (text_ != nullptr) text_->swap(held_);
    }
    CodeAside(const CodeAside&) = delete;
    CodeAside& operator=(const CodeAside&) = delete;
    bool Present() const { return text_ != nullptr; }
    const std::string& Code() const { return held_; }

  private:
    std::string* text_;
    std::string held_;
};

}  // namespace

SimResult<json> CodeStore::Load() {
    SimResult<json> result;
    const std::string path = stateDir_ + "/" + drive_files::kFirmware;
    auto content = ReadHostFile(path);
    json value = content ? json::parse(*content, nullptr, false) : json::object();
    if (value.is_discarded() || !value.is_object()) {
        result.error = SimError{path, "", "not a JSON object"};
        return result;
    }
    codeInFirmwareFile_ = CodeText(value) != nullptr;
    codeFile_.clear();
    auto core = value.find("core");
    if (core != value.end() && core->is_object() && core->contains(kCodeFileKey)) {
        const json named = (*core)[kCodeFileKey];
        core->erase(kCodeFileKey);
        // Only a name of our own pattern: the file names no other path.
        if (!codeInFirmwareFile_ && named.is_string() && IsCodeFileName(named.get<std::string>())) {
            codeFile_ = named.get<std::string>();
            if (auto code = ReadHostFile(stateDir_ + "/" + codeFile_)) {
                (*core)["code"] = hex::Encode(*code);
            }
        }
    }
    result.value = std::move(value);
    return result;
}

// Code that is not plain hex stays in the firmware file.
std::optional<SimError> CodeStore::Save(json& firmware, bool code, bool rest, uint64_t change) {
    std::optional<SimError> error;
    json onDisk;
    std::string file = codeFile_;
    {
        CodeAside aside(firmware);
        std::optional<std::string> bytes;
        if (aside.Present()) bytes = hex::Decode(aside.Code());
        // A firmware file of the older layout loses its code when rewritten.
        if (rest && (codeInFirmwareFile_ || (bytes && file.empty()))) code = true;
        if (code) {
            file.clear();
            if (bytes) {
                // Named by this save's change count: no other save uses it.
                file = kCodePrefix + std::to_string(change) + kCodeSuffix;
                if (auto e = WriteFileAtomically(stateDir_ + "/" + file, *bytes)) {
                    error = e;
                    file = codeFile_;
                }
            }
        }
        onDisk = firmware;
        if (bytes) {
            onDisk["core"].erase("code");
            if (!file.empty()) onDisk["core"][kCodeFileKey] = file;
        } else if (aside.Present()) {
            onDisk["core"]["code"] = aside.Code();
        }
        codeInFirmwareFile_ = aside.Present() && !bytes;
    }
    const std::string path = stateDir_ + "/" + drive_files::kFirmware;
    if (auto e = WriteFileAtomically(path, onDisk.dump(1) + "\n")) {
        error = e;
    } else if (code) {
        RemoveCodeFilesBut(stateDir_, file);
    }
    codeFile_ = file;
    return error;
}

CodeStore::Difference CodeStore::Compare(json& now, json& saved) {
    CodeAside code(now), savedCode(saved);
    Difference d;
    d.rest = now != saved;
    d.code = code.Present() != savedCode.Present() || code.Code() != savedCode.Code();
    return d;
}

}  // namespace trennic::sim
