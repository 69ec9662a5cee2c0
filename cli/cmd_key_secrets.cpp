// trennic key login|logout|passwd|access-key: the password of the private
// area and the access key of the hidden area. Secrets come from a prompt
// without echo or from --password-file / --key-file, never from arguments.
#include <cstdio>
#include <string>

#include "cli/cmd_key_common.h"
#include "cli/secret_input.h"

namespace trennic::cli {
namespace {

// Handles the password of the private area and the access key of the hidden area. A command that
// needs secrets reads them through one SecretSource before WithKeyDrive opens the drive, so a
// prompt that yields nothing returns 2 with the drive untouched. The lambda then makes a single
// library call and maps its status: ReportKeyFailure for errors in general, PrintDone for success.
// Two statuses with their own message are caught before that general test.
struct Options {
    std::string drive, passwordFile, keyFile, hint;
};

int RunLogin(const Options& opt, const Globals& g) {
    SecretSource source(opt.passwordFile);
    auto password = source.Next("key login", "Password: ");
    if (!password) return 2;
    return WithKeyDrive("key login", opt.drive, [&](const QueryDrive& d) {
        const uint32_t status = Trennic_LoginPrivateArea(d.handle, password->c_str());
        if (status != 0) return ReportKeyFailure("key login", status);
        return PrintDone(g, d, "private area switched in");
    });
}

int RunLogout(const Options& opt, const Globals& g) {
    return WithKeyDrive("key logout", opt.drive, [&](const QueryDrive& d) {
        const uint32_t status = Trennic_LogoutPrivateArea(d.handle);
        if (status != 0) return ReportKeyFailure("key logout", status);
        return PrintDone(g, d, "private area switched out");
    });
}

int RunPasswd(const Options& opt, const Globals& g) {
    SecretSource source(opt.passwordFile);
    auto old = source.Next("key passwd", "Current password (empty if none): ");
    if (!old) return 2;
    auto fresh = source.Next("key passwd", "New password: ");
    if (!fresh) return 2;
    if (opt.passwordFile.empty()) {
        auto again = source.Next("key passwd", "New password again: ");
        if (!again) return 2;
        if (!(*again == *fresh)) {
            std::fprintf(stderr, "trennic: key passwd: the new passwords differ\n");
            return 2;
        }
    }
    return WithHeldKeyDrive("key passwd", opt.drive, [&](const QueryDrive& d) {
        const uint32_t status =
            Trennic_ChangePassword(d.handle, old->c_str(), fresh->c_str(), opt.hint.c_str());
        if (status == TN_ERR_KEY_PASSWORD_LONG) {
            std::fprintf(stderr,
                         "trennic: key passwd: the new password is longer than this drive "
                         "keeps (8 characters on single-LUN keys, 16 on the others); "
                         "nothing was changed\n");
            return 1;
        }
        if (status != 0) return ReportKeyFailure("key passwd", status);
        return PrintDone(g, d, "password changed");
    });
}

int RunAccessKey(const Options& opt, const Globals& g) {
    SecretSource source(opt.keyFile);
    auto old = source.Next("key access-key", "Current access key: ");
    if (!old) return 2;
    auto fresh = source.Next("key access-key", "New access key: ");
    if (!fresh) return 2;
    const auto oldKey = ParseAccessKey(old->c_str()), newKey = ParseAccessKey(fresh->c_str());
    if (!oldKey || !newKey) {
        std::fprintf(stderr, "trennic: key access-key: an access key is not a number\n");
        return 2;
    }
    return WithHeldKeyDrive("key access-key", opt.drive, [&](const QueryDrive& d) {
        const uint32_t status = Trennic_ModifyAccessKey(d.handle, *oldKey, *newKey);
        if (status == TN_ERR_KEY_WRONG_ACCESS_KEY) {
            std::fprintf(stderr,
                         "trennic: key access-key: wrong access key (the sixth wrong key in a "
                         "row erases the key)\n");
            return 1;
        }
        if (status != 0) return ReportKeyFailure("key access-key", status);
        return PrintDone(g, d, "access key changed");
    });
}

Registrar reg{[](CLI::App& app, Globals& g) {
    // A separate object from the Options of cmd_key.cpp, though both files add to the same key
    // command. Static, as the runners use it after registration ends.
    static Options opt;
    CLI::App* key = KeyCommand(app);
    auto drive = [](CLI::App* sub) {
        sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)")->required();
    };
    // The text in what is copied into the option's description at once, so it need not outlive the
    // call.
    auto passwordFile = [](CLI::App* sub, const char* what) {
        sub->add_option("--password-file", opt.passwordFile,
                        std::string("File holding ") + what +
                            ", one per line ('-': standard input); default: ask on the terminal");
    };

    auto* login = key->add_subcommand("login", "Switch the private area in (asks the password)");
    drive(login);
    passwordFile(login, "the password");
    Registry::SetRunner(login, [&g] { return RunLogin(opt, g); });

    auto* logout = key->add_subcommand("logout", "Switch the private area out");
    drive(logout);
    Registry::SetRunner(logout, [&g] { return RunLogout(opt, g); });

    auto* passwd = key->add_subcommand("passwd", "Change the password of the private area");
    drive(passwd);
    passwordFile(passwd, "the current and the new password");
    passwd->add_option("--hint", opt.hint, "Password hint stored on the drive (not secret)");
    Registry::SetRunner(passwd, [&g] { return RunPasswd(opt, g); });

    auto* access = key->add_subcommand("access-key", "Change the access key of the hidden area");
    drive(access);
    access->add_option("--key-file", opt.keyFile,
                       "File holding the current and the new key, one per line ('-': standard "
                       "input); default: ask on the terminal");
    Registry::SetRunner(access, [&g] { return RunAccessKey(opt, g); });
}};

}  // namespace
}  // namespace trennic::cli
