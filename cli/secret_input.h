// Passwords and access keys for the key commands: never from the command
// line (other users see it in the process list). They come from a file
// given with --password-file / --key-file ("-" for standard input), one per
// line, or from a prompt on the terminal with echo off. Held in memory that
// is cleared when it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trennic::cli {

class Secret {
  public:
    Secret() = default;
    // Copies: a moved string may keep its characters in its own small buffer.
    explicit Secret(const std::string& text) : text_(text) {}
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    const char* c_str() const { return text_.c_str(); }
    size_t size() const { return text_.size(); }
    bool operator==(const Secret& o) const { return text_ == o.text_; }

  private:
    void Wipe();
    std::string text_;
};

// Where the secrets of one command come from.
class SecretSource {
  public:
    // `file` empty: prompt on the terminal (refused when there is none).
    explicit SecretSource(std::string file) : file_(std::move(file)) {}
    // The next secret; nullopt once stderr says why there is none.
    std::optional<Secret> Next(const std::string& command, const std::string& prompt);

  private:
    bool Load(const std::string& command);
    std::string file_;
    bool loaded_ = false;
    std::vector<Secret> lines_;
    size_t next_ = 0;
};

// A 64-bit access key from its text: decimal, or hexadecimal after 0x.
std::optional<uint64_t> ParseAccessKey(const char* text);

}  // namespace trennic::cli
