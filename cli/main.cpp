// trennic: every kit operation as a subcommand.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/exit_status.h"
#include "cli/suggest.h"
#include "sim/sim.h"

namespace trennic::cli {
namespace {
std::vector<Registrar::Setup>& Setups() {
    static std::vector<Registrar::Setup> setups;
    return setups;
}
std::map<const CLI::App*, Runner>& Runners() {
    static std::map<const CLI::App*, Runner> runners;
    return runners;
}
std::vector<std::function<void()>>& Hooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

}  // namespace

Registrar::Registrar(Setup setup) {
    Setups().push_back(setup);
}

void Registry::SetUp(CLI::App& app, Globals& globals) {
    for (auto setup : Setups()) setup(app, globals);
}

void Registry::SetRunner(CLI::App* command, Runner run) {
    Runners()[command] = std::move(run);
}

void Registry::AddGlobalHook(std::function<void()> hook) {
    Hooks().push_back(std::move(hook));
}

int Registry::Run(CLI::App& app) {
    for (auto& hook : Hooks()) hook();
    const CLI::App* chosen = &app;
    for (;;) {
        auto subs = chosen->get_subcommands();
        if (subs.empty()) break;
        chosen = subs.front();
    }
    auto it = Runners().find(chosen);
    if (it == Runners().end()) {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    return it->second();
}

namespace {

// A virtual host that does not load (a malformed description, say) gives the
// kit a host with nothing on it; say what is wrong with it instead of letting
// every command fail for no visible reason. `sim` manages hosts itself.
std::optional<std::string> VirtualHostProblem(const CLI::App& app, const Globals& globals) {
    const auto chosen = app.get_subcommands();
    if (!chosen.empty() && chosen.front()->get_name() == "sim") return std::nullopt;
    std::string dir = globals.sim;
    if (dir.empty()) {
        const char* env = std::getenv("TRENNIC_SIM");
        if (env == nullptr || *env == '\0') return std::nullopt;
        dir = env;
    }
    auto described = sim::DescribeHost(dir);
    if (described) return std::nullopt;
    const std::string why = described.error ? described.error->Describe() : "holds no virtual host";
    return "the virtual host " + dir + " cannot be used: " + why;
}

int RunTool(int argc, char** argv) {
    CLI::App app{"trennic: the Trennic controller kit on the command line"};
    // Options are "--name" on every system; "/x" is a path, also on Windows.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("trennic ") + TRENNIC_VERSION);
    app.require_subcommand(1);
    // Global options after the command as well: `trennic scan --json`.
    app.fallthrough();
    Globals globals;
    // A folder without a host is refused here, before the kit would stop the process.
    app.add_option("--sim", globals.sim, "Use the virtual host in HOSTDIR instead of real drives")
        ->type_name("HOSTDIR")
        ->check(
            [](const std::string& dir) -> std::string {
                if (std::FILE* f = std::fopen((dir + "/host.json").c_str(), "r")) {
                    (void)std::fclose(f);  // only its existence matters
                    return {};
                }
                return "no virtual host in " + dir + " (make one with 'trennic sim create')";
            },
            std::string());
    // The kit drops trace lines it cannot write; a trace that cannot even
    // be opened is refused here rather than left empty without a word.
    app.add_option("--trace", globals.trace, "Append one line per command sent to FILE")
        ->type_name("FILE")
        ->check(
            [](const std::string& file) -> std::string {
                if (std::FILE* f = std::fopen(file.c_str(), "a")) {
                    (void)std::fclose(f);
                    return {};
                }
                return "cannot write the trace to " + file + ": " + std::strerror(errno);
            },
            std::string());
    app.add_flag("--json", globals.json, "Print results as JSON");
    // The kit chooses its host at its first look for a drive, so these come
    // before any command runs. The folder was checked above
    // (VirtualHostProblem): a failure leaves the kit without drives.
    Registry::AddGlobalHook([&globals] {
        if (!globals.sim.empty()) (void)Trennic_SetVirtualHost(globals.sim.c_str());
        if (!globals.trace.empty()) (void)Trennic_SetTraceFile(globals.trace.c_str());
    });
    Registry::SetUp(app, globals);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too, with their own status 0.
        if (e.get_exit_code() == 0) return app.exit(e);
        // Any command line the tool refuses is a usage error, as in every
        // disk tool: one status (2), and the nearest word for a typo.
        if (!ExplainUnknownWord(app, std::vector<std::string>(argv + 1, argv + argc))) {
            (void)app.exit(e);
        }
        return kExitUsage;
    }
    if (auto problem = VirtualHostProblem(app, globals)) {
        std::fprintf(stderr, "trennic: %s\n", problem->c_str());
        return 2;
    }
    return Registry::Run(app);
}

}  // namespace
}  // namespace trennic::cli

int main(int argc, char** argv) {
    // A command that throws ends with a message and a failure status, not an abort.
    try {
        return trennic::cli::RunTool(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trennic: %s\n", e.what());
    } catch (...) {
        std::fputs("trennic: unexpected failure\n", stderr);
    }
    return 1;
}
