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
};

bool NamesAFolder(const CLI::Option& opt) {
    const std::string type = opt.get_type_name();
    return type == "DIR" || type == "HOSTDIR";
}

void Walk(const CLI::App& app, const std::string& path, std::vector<Node>& nodes) {
    Node node;
    node.path = path;
    for (const CLI::Option* opt : app.get_options()) {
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
        "declare -gA _trennic_subs=() _trennic_flags=() _trennic_values=() _trennic_dirs=()\n";
    for (const auto& n : nodes) {
        const std::string key = "[\"" + n.path + "\"]";
        s += "_trennic_subs" + key + "=\"" + Joined(n.subcommands) + "\"\n";
        s += "_trennic_flags" + key + "=\"" + Joined(n.flags) + "\"\n";
        s += "_trennic_values" + key + "=\"" + Joined(n.valueOptions) + "\"\n";
        s += "_trennic_dirs" + key + "=\"" + Joined(n.folderOptions) + "\"\n";
    }
    s += R"(_trennic_has() { [[ " $1 " == *" $2 "* ]]; }
_trennic() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev= path=trennic w i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if _trennic_has "${_trennic_values[$path]}" "$w"; then
            ((i++))
        elif _trennic_has "${_trennic_subs[$path]}" "$w"; then
            path="$path $w"
        fi
    done
    if _trennic_has "${_trennic_values[$path]}" "$prev"; then
        if _trennic_has "${_trennic_dirs[$path]}" "$prev"; then
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return
    fi
    local words=${_trennic_subs[$path]}
    [[ $cur == -* ]] && words="${_trennic_flags[$path]} ${_trennic_values[$path]}"
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -o filenames -F _trennic trennic
)";
    return s;
}

Registrar reg{[](CLI::App& app, Globals&) {
    auto* sub = app.add_subcommand("completion", "Print a shell completion script");
    static std::string shell;
    sub->add_option("shell", shell, "The shell (bash)")->required()->check(CLI::IsMember({"bash"}));
    const CLI::App* root = &app;
    Registry::SetRunner(sub, [root] {
        std::fputs(BashScript(*root).c_str(), stdout);
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
