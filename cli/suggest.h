// What a person most likely meant by a word the command line does not know:
// "did you mean 'recover'?" for `trennic reocver`, "--yes" for "--yse".
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace trennic::cli {

// Edits (insert, delete, change, swap two neighbours) from `a` to `b`.
size_t EditDistance(const std::string& a, const std::string& b);

// The candidate nearest to `word`, when it is near enough to be a slip of
// the keyboard (or `word` starts it); none otherwise.
std::optional<std::string> Nearest(const std::string& word,
                                   const std::vector<std::string>& candidates);

// After a failed parse: the first word of `args` that names no command or
// option where it stands, said on stderr with the nearest known one. False
// when every word is known (the parse failed for another reason).
bool ExplainUnknownWord(const CLI::App& app, const std::vector<std::string>& args);

}  // namespace trennic::cli
