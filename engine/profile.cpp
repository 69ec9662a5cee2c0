#include "engine/profile.h"

#include "platform/host.h"

namespace trennic::engine {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string ProfileText::Get(std::string_view section, std::string_view key,
                             std::string_view fallback) const {
    const std::string_view text = text_;
    bool seenSection = false;  // the first section of that name was entered
    bool inSection = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // For a last line without LF, end is the text size and pos becomes size + 1, which ends
        // the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (inSection) break;  // only the first section of the name counts
            std::string_view name = line.substr(1);
            // Without a ']' find gives npos, and substr then keeps the rest of the line.
            name = name.substr(0, name.find(']'));
            if (!seenSection && SameName(Trim(name), section)) {
                seenSection = true;
                inSection = true;
            }
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!SameName(Trim(line.substr(0, eq)), key)) continue;
        // For "key=" eq + 1 equals the line's size, which substr accepts, giving an empty view.
        std::string_view value = Trim(line.substr(eq + 1));
        // Blanks inside the quotes survive because trimming came first, and a lone quote is kept.
        // The cut comes after, so the quotes don't count towards the limit.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value.substr(0, kProfileValueLimit));
    }
    return std::string(fallback.substr(0, kProfileValueLimit));
}

std::optional<ProfileText> LoadProfile(std::string_view kitPath, bool* tooLarge) {
    if (tooLarge != nullptr) *tooLarge = false;
    auto file = platform::files::ReadFileBounded(kitPath, kMaxProfileBytes);
    if (!file) return std::nullopt;
    if (file->truncated) {
        if (tooLarge != nullptr) *tooLarge = true;
        return std::nullopt;
    }
    return ProfileText(std::string(file->bytes.begin(), file->bytes.end()));
}

}  // namespace trennic::engine
