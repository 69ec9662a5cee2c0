/*
 * Fills "%s" formats, the completion notice among them, in one left-to-right pass.
 */
#include "frontend/texts.h"

namespace mendal {

std::string Fill(std::string_view format, std::initializer_list<std::string_view> values) {
    constexpr std::string_view kSlot = "%s";
    std::string out;
    const auto* next = values.begin();
    for (size_t at = 0;;) {
        const size_t slot = format.find(kSlot, at);
        out += format.substr(at, slot == std::string_view::npos ? slot : slot - at);
        if (slot == std::string_view::npos) return out;
        if (next != values.end()) out += *next++;
        // After a slot that ends the format, at equals its size, where substr gives an empty
        // string instead of throwing.
        at = slot + kSlot.size();
    }
}

std::string NoticeLine() {
    return Fill("%s %s %s", {texts::kProductName, texts::kNoticeDone, texts::kNoticeReplug});
}

}  // namespace mendal
