#include "cli/key_layout.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace trennic::cli {
namespace {

// A bare number is already in sectors, while K, M or G in either case means bytes: 1M is 1 *
// 1048576 / 512 = 2048 sectors. The text is taken by value because the suffix is cut off, and the
// original is kept for messages.
std::optional<uint32_t> ParseSize(std::string text, std::string& error) {
    const std::string original = text;
    uint64_t unit = 0;
    if (!text.empty()) {
        switch (std::toupper(static_cast<unsigned char>(text.back()))) {
            case 'K':
                unit = 1024;
                break;
            case 'M':
                unit = 1024 * 1024;
                break;
            case 'G':
                unit = 1024ull * 1024 * 1024;
                break;
            default:
                break;
        }
    }
    if (unit != 0) text.pop_back();
    // A suffix alone, such as "M", is empty by now and refused. Insisting on digits also matters
    // because std::stoull would accept leading blanks and a minus sign, wrapping "-1" to a huge
    // number.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        error = "'" + original + "' is not a size";
        return std::nullopt;
    }
    uint64_t value = 0;
    try {
        value = std::stoull(text);
    } catch (...) {
        // A number too long for 64 bits becomes the largest value, which the range checks below
        // refuse with or without a unit.
        value = UINT64_MAX;
    }
    if (unit != 0) {
        // Comparing against the quotient first keeps the multiplication from wrapping round to a
        // small, plausible size.
        if (value > UINT64_MAX / unit || (value * unit) % 512 != 0) {
            error = "'" + original + "' is not a whole number of sectors";
            return std::nullopt;
        }
        value = value * unit / 512;
    }
    // An entry holds 32-bit sector counts. 2047G gives 4292870144 and fits; 2048G gives exactly
    // 2^32 and is one too many.
    if (value > 0xFFFFFFFFull) {
        error = "'" + original + "' is more than 2^32 - 1 sectors";
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<uint32_t> TypeNamed(const std::string& name) {
    if (name == "hidden") return TN_KEY_HIDDEN_AREA;
    if (name == "protected") return TN_KEY_PROTECTED_LUN;
    if (name == "data") return TN_KEY_WRITABLE_LUN;
    if (name == "image") return TN_KEY_IMAGE_LUN;
    return std::nullopt;
}

// The entry is appended only after the type and both sizes have passed, so a failure leaves the
// layout unchanged. An empty priv means no private part and is stored as 0.
bool Add(KeyLayout& layout, const std::string& type, const std::string& pub,
         const std::string& priv, std::string& error) {
    const auto t = TypeNamed(type);
    if (!t) {
        error = "'" + type + "' is not hidden, data, protected or image";
        return false;
    }
    const auto p = ParseSize(pub, error);
    if (!p) return false;
    uint32_t q = 0;
    if (!priv.empty()) {
        // Any private size is refused for these types, even "0".
        if (*t == TN_KEY_HIDDEN_AREA || *t == TN_KEY_IMAGE_LUN) {
            error = type + " has no private part";
            return false;
        }
        const auto parsed = ParseSize(priv, error);
        if (!parsed) return false;
        q = *parsed;
    }
    layout.entries.push_back({sizeof(usb_key_partition_info_t), *t, *p, q, 0});
    layout.hidden = layout.hidden || *t == TN_KEY_HIDDEN_AREA;
    return true;
}

}  // namespace

std::optional<KeyLayout> ParseKeyLayout(const std::string& text, std::string& error) {
    KeyLayout layout;
    size_t at = 0;
    // The <= gives empty text and a trailing comma one more, empty item, which is refused for
    // lacking '='. After the last item at is size + 1, which ends the loop.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "'" + item + "' is not TYPE=SIZE";
            return std::nullopt;
        }
        const std::string sizes = item.substr(eq + 1);
        const size_t plus = sizes.find('+');
        // Without a plus, npos makes this the whole text. For "data=100M+50M" the parts are "100M"
        // and "50M", which become 204800 and 102400 sectors.
        const std::string pub = sizes.substr(0, plus);
        const std::string priv = plus == std::string::npos ? "" : sizes.substr(plus + 1);
        // Caught here because Add takes an empty private size to mean there is none, so
        // "data=100M+" would pass.
        if (plus != std::string::npos && priv.empty()) {
            error = "'" + item + "' lacks the private size after '+'";
            return std::nullopt;
        }
        if (!Add(layout, item.substr(0, eq), pub, priv, error)) return std::nullopt;
        at = comma + 1;
    }
    return layout;
}

std::optional<KeyLayout> ReadKeyLayoutFile(const std::string& path, std::string& error) {
    // A folder opens as a stream on some systems and fails only on reading.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + " is a folder, not a layout file";
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    const auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_array()) {
        error = path + ": not a JSON list of LUN objects";
        return std::nullopt;
    }
    KeyLayout layout;
    auto text = [](const nlohmann::json& v) {
        return v.is_string()            ? v.get<std::string>()
               : v.is_number_unsigned() ? std::to_string(v.get<uint64_t>())
                                        : "?";
    };
    for (const auto& lun : j) {
        if (!lun.is_object() || !lun.contains("type") || !lun["type"].is_string()) {
            error = path + ": every entry needs a \"type\"";
            return std::nullopt;
        }
        for (auto it = lun.begin(); it != lun.end(); ++it) {
            if (it.key() != "type" && it.key() != "size" && it.key() != "public" &&
                it.key() != "private") {
                error = path + ": unknown key \"" + it.key() + "\"";
                return std::nullopt;
            }
        }
        const std::string pub = lun.contains("public") ? text(lun["public"])
                                : lun.contains("size") ? text(lun["size"])
                                                       : "0";
        const std::string priv = lun.contains("private") ? text(lun["private"]) : "";
        if (!Add(layout, lun["type"].get<std::string>(), pub, priv, error)) {
            error = path + ": " + error;
            return std::nullopt;
        }
    }
    return layout;
}

const char* KeyLunTypeName(uint32_t type) {
    switch (type) {
        case TN_KEY_HIDDEN_AREA:
            return "hidden area";
        case TN_KEY_PROTECTED_LUN:
            return "write-protected LUN";
        case TN_KEY_WRITABLE_LUN:
            return "writable LUN";
        case TN_KEY_IMAGE_LUN:
            return "image LUN";
        default:
            return "unknown";
    }
}

}  // namespace trennic::cli
