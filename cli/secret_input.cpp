#include "cli/secret_input.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace trennic::cli {
namespace {

// Clears memory that held a secret in a way the compiler keeps.
void WipeBytes(char* data, size_t size) {
#ifdef _WIN32
    ::SecureZeroMemory(data, size);
#else
    explicit_bzero(data, size);
#endif
}

}  // namespace

// Moves copy and wipe: a moved string may keep its characters behind.
Secret::Secret(Secret&& other) noexcept {
    text_ = other.text_;
    other.Wipe();
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // The old text is zeroed before the copy, since a shorter new text would overwrite only
        // its start. Without the self check this would destroy the text about to be copied.
        Wipe();
        text_ = other.text_;
        other.Wipe();
    }
    return *this;
}

Secret::~Secret() {
    Wipe();
}

void Secret::Wipe() {
    // The bytes go first: clear() sets the length to 0, and size() would then cover nothing.
    if (!text_.empty()) WipeBytes(text_.data(), text_.size());
    text_.clear();
}

namespace {

// One line from the console with echo off; the typed text never shows.
#ifdef _WIN32
std::optional<Secret> PromptTerminal(const std::string& prompt) {
    // CONIN$ is the console itself, so the prompt works even when standard input is redirected.
    const HANDLE in =
        ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return std::nullopt;
    DWORD saved = 0;
    const bool console = ::GetConsoleMode(in, &saved) != 0;
    if (console) ::SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fprintf(stderr, "%s", prompt.c_str());
    (void)std::fflush(stderr);
    std::string line;
    char c = 0;
    DWORD got = 0;
    bool ended = false;
    while (::ReadFile(in, &c, 1, &got, nullptr) != 0 && got == 1) {
        if (c == '\n') {
            ended = true;
            break;
        }
        if (c != '\r') line.push_back(c);
    }
    if (console) ::SetConsoleMode(in, saved);
    ::CloseHandle(in);
    std::fprintf(stderr, "\n");
    // Enter alone gives an empty secret; nullopt means the input ended before anything was typed.
    if (!ended && line.empty()) return std::nullopt;
    std::optional<Secret> typed(std::in_place, line);
    WipeBytes(line.data(), line.size());
    return typed;
}
#else
std::optional<Secret> PromptTerminal(const std::string& prompt) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (tty == nullptr) return std::nullopt;
    const int fd = ::fileno(tty);
    termios saved{};
    const bool term = ::tcgetattr(fd, &saved) == 0;
    // TCSAFLUSH also discards input typed before the prompt, so it cannot slip into the secret.
    if (term) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fprintf(tty, "%s", prompt.c_str());
    (void)std::fflush(tty);
    std::string line;
    int c = 0;
    while ((c = std::fgetc(tty)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (term) ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fprintf(tty, "\n");
    (void)std::fclose(tty);
    if (c == EOF && line.empty()) return std::nullopt;
    std::optional<Secret> typed(std::in_place, line);
    WipeBytes(line.data(), line.size());
    return typed;
}
#endif

// getline removes only the \n, so a line of a CRLF file arrives as "abc\r" and leaves here as
// "abc".
void Chomp(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The drive ends a password at its first NUL, and no one can type a control
// character again at a prompt: a secret holding one would not be the one
// given.
bool HoldsControlCharacter(const Secret& secret) {
    for (size_t i = 0; i < secret.size(); ++i) {
        const auto c = static_cast<unsigned char>(secret.c_str()[i]);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::optional<Secret> Checked(std::optional<Secret> secret, const std::string& command) {
    if (secret && HoldsControlCharacter(*secret)) {
        std::fprintf(stderr,
                     "trennic: %s: a password or key may not hold a NUL or other control "
                     "character; nothing was changed\n",
                     command.c_str());
        return std::nullopt;
    }
    return secret;
}

}  // namespace

bool SecretSource::Load(const std::string& command) {
    // Set before anything can fail, so the source is read at most once.
    loaded_ = true;
    std::istream* in = &std::cin;
    std::ifstream file;
    if (file_ != "-") {
        file.open(file_);
        if (!file) {
            std::fprintf(stderr, "trennic: %s: cannot read %s\n", command.c_str(), file_.c_str());
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        Chomp(line);
        // Blank lines are kept as empty secrets, so the nth request still gets the nth line.
        lines_.emplace_back(line);
        WipeBytes(line.data(), line.size());
    }
    return true;
}

std::optional<Secret> SecretSource::Next(const std::string& command, const std::string& prompt) {
    if (file_.empty()) {
        auto typed = PromptTerminal(prompt);
        if (!typed) {
            std::fprintf(stderr,
                         "trennic: %s: no terminal to ask on; give --password-file or "
                         "--key-file (- for standard input)\n",
                         command.c_str());
            return std::nullopt;
        }
        return Checked(std::move(typed), command);
    }
    if (!loaded_ && !Load(command)) return std::nullopt;
    if (next_ >= lines_.size()) {
        std::fprintf(stderr, "trennic: %s: %s holds too few lines\n", command.c_str(),
                     file_ == "-" ? "standard input" : file_.c_str());
        return std::nullopt;
    }
    return Checked(std::move(lines_[next_++]), command);
}

std::optional<uint64_t> ParseAccessKey(const char* text) {
    if (text == nullptr || *text == 0) return std::nullopt;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    // strtoull would skip leading spaces and accept a sign, turning "-1" into the largest value,
    // so these are refused first. A bare "0x" ends here too.
    if (*digits == 0 || *digits == '-' || *digits == '+' ||
        std::isspace(static_cast<unsigned char>(*digits))) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    // The base is never 0, so "010" is ten rather than octal eight; "0x1F" gives 31.
    const unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
    // errno reports a value beyond the range, and an end short of the terminating null means stray
    // characters, as in "12a".
    if (errno != 0 || end == nullptr || *end != 0) return std::nullopt;
    return static_cast<uint64_t>(value);
}

}  // namespace trennic::cli
