// A reader of initialisation files that answers like the Windows
// profile-string reader the code-bank catalogue was written for.
//
// Rules, exactly:
//  - Lines end at LF; a CR before it is dropped. Blanks are spaces and tabs.
//  - A line whose first non-blank character is ';' is a comment.
//  - A line whose first non-blank character is '[' opens a section; its name
//    is the text up to the next ']' (or the line end), blanks trimmed.
//  - Inside a section, a line with '=' is a key: the name before the first
//    '=' and the value after it, each trimmed of surrounding blanks. A line
//    without '=' is no key. Lines before the first section belong to none.
//  - Section and key names match ignoring ASCII letter case.
//  - When a section name repeats, only the first such section is searched;
//    when a key repeats within it, the first one counts.
//  - A value wholly enclosed in double quotes (at least two characters)
//    loses the two quotes. "key=" gives the empty text, not the default.
//  - A value is cut to its first 99 characters (the reader's buffer holds
//    100 with the terminator).
//  - A missing file, section or key gives the default text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trennic::engine {

inline constexpr size_t kProfileValueLimit = 99;
inline constexpr char kProfileDefault[] = "NONE";

class ProfileText {
  public:
    explicit ProfileText(std::string text) : text_(std::move(text)) {}
    std::string Get(std::string_view section, std::string_view key,
                    std::string_view fallback = kProfileDefault) const;

  private:
    std::string text_;
};

// A catalogue of a few versions and their files takes a few KiB: a larger
// file is no catalogue, and is not read whole to find that out.
inline constexpr size_t kMaxProfileBytes = size_t{1} << 20;

// Null when the file cannot be read, or (with `tooLarge` set) when it is
// longer than kMaxProfileBytes.
std::optional<ProfileText> LoadProfile(std::string_view kitPath, bool* tooLarge = nullptr);

}  // namespace trennic::engine
