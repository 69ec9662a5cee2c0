#include "cli/suggest.h"

#include <algorithm>
#include <cstdio>

namespace trennic::cli {
namespace {

// The full name of a (sub)command: "trennic key".
std::string PathOf(const CLI::App* app) {
    std::string path;
    for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) {
        const std::string name = a->get_parent() == nullptr ? "trennic" : a->get_name();
        path = path.empty() ? name : name + " " + path;
    }
    return path;
}

// Options are looked up where they stand and in every command above it:
// global options are accepted after the command too.
const CLI::Option* FindOption(const CLI::App* at, const std::string& name) {
    for (const CLI::App* a = at; a != nullptr; a = a->get_parent()) {
        if (const CLI::Option* o = a->get_option_no_throw(name)) return o;
    }
    return nullptr;
}

std::vector<std::string> OptionNames(const CLI::App* at) {
    std::vector<std::string> names;
    for (const CLI::App* a = at; a != nullptr; a = a->get_parent()) {
        for (const CLI::Option* o : a->get_options()) {
            for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
        }
    }
    return names;
}

std::vector<std::string> CommandNames(const CLI::App* at) {
    std::vector<std::string> names;
    // A command left out of the help (an old name) is not suggested either.
    for (const CLI::App* s :
         at->get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); })) {
        names.push_back(s->get_name());
    }
    return names;
}

bool HasPositionals(const CLI::App* at) {
    return !at->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty();
}

void Say(const CLI::App* at, const std::string& what, const std::string& word,
         const std::vector<std::string>& known) {
    const auto nearest = Nearest(word, known);
    std::fprintf(stderr, "%s: '%s' is %s", PathOf(at).c_str(), word.c_str(), what.c_str());
    if (nearest) {
        std::fprintf(stderr, "; did you mean '%s'?\n", nearest->c_str());
    } else {
        std::fprintf(stderr, " (%s --help lists them)\n", PathOf(at).c_str());
    }
}

}  // namespace

size_t EditDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment: a swap of two neighbours is one slip.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::optional<std::string> Nearest(const std::string& word,
                                   const std::vector<std::string>& candidates) {
    // The start of exactly one name stands for it.
    std::vector<std::string> started;
    for (const std::string& c : candidates) {
        if (word.size() >= 2 && c.size() > word.size() && c.rfind(word, 0) == 0) {
            started.push_back(c);
        }
    }
    if (started.size() == 1) return started.front();
    std::optional<std::string> best;
    size_t bestDistance = 0;
    bool tie = false;
    for (const std::string& c : candidates) {
        const size_t distance = EditDistance(word, c);
        if (best && distance == bestDistance && c != *best) tie = true;
        if (!best || distance < bestDistance) {
            best = c;
            bestDistance = distance;
            tie = false;
        }
    }
    // Two slips in a long word, one in a short one; beyond that (or between
    // two names equally near) it is something else, not a typing mistake.
    const size_t allowed = word.size() > 5 ? 2 : 1;
    if (!best || tie || bestDistance > allowed || bestDistance >= word.size()) return std::nullopt;
    return best;
}

bool ExplainUnknownWord(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* at = &app;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return false;
        if (arg.rfind("--", 0) == 0) {
            const std::string name = arg.substr(0, arg.find('='));
            const CLI::Option* o = FindOption(at, name);
            if (o == nullptr) {
                Say(at, "no option here", name, OptionNames(at));
                return true;
            }
            // Its value is the next word unless given with '='.
            if (name.size() == arg.size() && o->get_type_size_min() > 0) ++i;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') continue;
        const auto subs =
            at->get_subcommands([&arg](const CLI::App* s) { return s->check_name(arg); });
        if (!subs.empty()) {
            at = subs.front();
            continue;
        }
        if (HasPositionals(at)) continue;
        if (at->get_subcommands([](const CLI::App*) { return true; }).empty()) return false;
        Say(at, "no command", arg, CommandNames(at));
        return true;
    }
    return false;
}

}  // namespace trennic::cli
