// trennic completion bash: a completion script made from the tool's own
// command tree, so it never lags behind the commands.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"

namespace trennic::cli {
namespace {

// What the script knows of one (sub)command, keyed by its path of names.
struct Node {
    std::string path;  // "trennic" for the tool, "trennic sim create" for a subcommand
    std::vector<std::string> subcommands;
    std::vector<std::string> flags;          // options that take no value
    std::vector<std::string> valueOptions;   // options followed by a value
    std::vector<std::string> folderOptions;  // ... whose value is a folder
    // Words an option's value is one of ("name=w1 w2"), "@drives" for the
    // letters `scan` finds.
    std::vector<std::string> choices;
    // What each positional argument is, in order: "@drives", "@layout" or "-".
    std::vector<std::string> positionals;
};

// Goes by the type name shown in the help, so an option taking a folder must be declared with the
// type DIR or HOSTDIR. Any other value option gets file completion.
bool NamesAFolder(const CLI::Option& opt) {
    const std::string type = opt.get_type_name();
    return type == "DIR" || type == "HOSTDIR";
}

// A value's words come from its type name: "fat32|fat16|auto" lists them,
// DRIVE stands for the drive letters, LAYOUT for a key layout's keywords.
std::string ValueWords(const CLI::Option& opt) {
    // The type name carries a check's description after a colon.
    std::string type = opt.get_type_name();
    type = type.substr(0, type.find(':'));
    if (type == "DRIVE" || opt.get_name() == "DRIVE") return "@drives";
    if (type == "LAYOUT" || opt.get_name() == "LAYOUT") return "@layout";
    if (type.find('|') == std::string::npos) return {};
    for (char& c : type) {
        if (c == '|') c = ' ';
    }
    return type;
}

void Walk(const CLI::App& app, const std::string& path, std::vector<Node>& nodes) {
    Node node;
    node.path = path;
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_positional() && !opt->nonpositional()) {
            const std::string words = ValueWords(*opt);
            node.positionals.push_back(words.empty() ? "-" : words);
            continue;
        }
        if (!opt->nonpositional()) continue;
        std::vector<std::string> names;
        for (const auto& n : opt->get_lnames()) names.push_back("--" + n);
        for (const auto& n : opt->get_snames()) names.push_back("-" + n);
        for (const auto& n : names) {
            if (opt->get_expected_max() == 0) {
                node.flags.push_back(n);
            } else {
                node.valueOptions.push_back(n);
                if (NamesAFolder(*opt)) node.folderOptions.push_back(n);
                const std::string words = ValueWords(*opt);
                if (!words.empty()) node.choices.push_back(n + "=" + words);
            }
        }
    }
    // A hidden subcommand (no group: a former name) is left out, as the help leaves it out.
    std::vector<const CLI::App*> subs = app.get_subcommands(
        [](const CLI::App* s) { return !s->get_name().empty() && !s->get_group().empty(); });
    for (const CLI::App* sub : subs) node.subcommands.push_back(sub->get_name());
    nodes.push_back(node);
    for (const CLI::App* sub : subs) {
        Walk(*sub, path + " " + sub->get_name(), nodes);
    }
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::string BashScript(const CLI::App& root) {
    std::vector<Node> nodes;
    // Bash keys cannot be empty: every path starts with the tool's name.
    Walk(root, "trennic", nodes);
    std::string s =
        "# bash completion for trennic (made by 'trennic completion bash')\n"
        "declare -gA _trennic_subs=() _trennic_flags=() _trennic_values=() _trennic_dirs=() "
        "_trennic_choices=() _trennic_positionals=()\n";
    for (const auto& n : nodes) {
        const std::string key = "[\"" + n.path + "\"]";
        s += "_trennic_subs" + key + "=\"" + Joined(n.subcommands) + "\"\n";
        s += "_trennic_flags" + key + "=\"" + Joined(n.flags) + "\"\n";
        s += "_trennic_values" + key + "=\"" + Joined(n.valueOptions) + "\"\n";
        s += "_trennic_dirs" + key + "=\"" + Joined(n.folderOptions) + "\"\n";
        for (const auto& c : n.choices) {
            const size_t eq = c.find('=');
            s += "_trennic_choices[\"" + n.path + " " + c.substr(0, eq) + "\"]=\"" +
                 c.substr(eq + 1) + "\"\n";
        }
        s += "_trennic_positionals" + key + "=\"" + Joined(n.positionals) + "\"\n";
    }
    // Global options count after a command too, as the tool takes them there.
    s += R"SH(_trennic_has() { [[ " $1 " == *" $2 "* ]]; }
_trennic_drives() {
    local tool=${COMP_WORDS[0]} sim=() i
    for ((i = 1; i < COMP_CWORD - 1; i++)); do
        [[ ${COMP_WORDS[i]} == --sim ]] && sim=(--sim "${COMP_WORDS[i+1]}")
    done
    "$tool" "${sim[@]}" --json scan 2>/dev/null | sed -n 's/.*"letter": *"\(.\)".*/\1/p'
}
_trennic_words() {
    case $1 in
        @drives) _trennic_drives ;;
        @layout)
            local done=${cur%,*}
            [[ $done == "$cur" ]] && done= || done+=,
            local k
            for k in hidden= data= protected= image=; do echo "$done$k"; done ;;
        -) ;;
        *) echo "$1" ;;
    esac
}
_trennic() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev= path=trennic w i n=0 kind
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
    local values=${_trennic_values[trennic]}
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if _trennic_has "$values" "$w"; then
            ((i++))
        elif _trennic_has "${_trennic_subs[$path]}" "$w"; then
            path="$path $w"
            values="${_trennic_values[$path]} ${_trennic_values[trennic]}"
            n=0
        elif [[ $w != -* ]]; then
            ((n++))
        fi
    done
    if _trennic_has "$values" "$prev"; then
        local key="$path $prev"
        _trennic_has "${_trennic_values[$path]}" "$prev" || key="trennic $prev"
        if [[ -n ${_trennic_choices[$key]} ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$(_trennic_words "${_trennic_choices[$key]}")" -- "$cur")
        elif _trennic_has "${_trennic_dirs[$path]} ${_trennic_dirs[trennic]}" "$prev"; then
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return
    fi
    local words=${_trennic_subs[$path]}
    if [[ $cur == -* ]]; then
        words="${_trennic_flags[$path]} ${_trennic_values[$path]}"
        [[ $path != trennic ]] && words+=" ${_trennic_flags[trennic]} ${_trennic_values[trennic]}"
    elif [[ -z $words ]]; then
        local kinds=(${_trennic_positionals[$path]})
        kind=${kinds[n]}
        [[ $kind == @layout ]] && compopt -o nospace 2>/dev/null
        words=$(_trennic_words "${kind:--}")
    fi
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -o filenames -F _trennic trennic
)SH";
    return s;
}

Registrar reg{[](CLI::App& app, Globals&) {
    auto* sub = app.add_subcommand("completion", "Print a shell completion script");
    // Kept only so that the parser has somewhere to store and check the word; the runner does not
    // need it, as bash is the one value accepted.
    static std::string shell;
    sub->add_option("shell", shell, "The shell (bash)")->required()->check(CLI::IsMember({"bash"}));
    // The tree is walked when the command runs, not here, so commands registered after this one
    // are in the script too. The app must therefore outlive the runner.
    const CLI::App* root = &app;
    Registry::SetRunner(sub, [root] {
        std::fputs(BashScript(*root).c_str(), stdout);
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
