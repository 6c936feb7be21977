#pragma once
// Why loading the configuration failed. Four variants, each carrying one value.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace keelgard::config {

class ConfigError {
 public:
  struct FileRead {
    std::string io_error;  // the operating system's text for the read failure
    std::string kind;      // short name of the failure class: "IsADirectory", "InvalidData", ...
    int os_code = 0;       // errno when the operating system reported it, 0 otherwise
  };
  struct Parse {
    std::string yaml_error;  // the YAML reader's text, with line and column
  };
  struct NotFound {
    std::string sentence;
  };
  struct Validation {
    std::string message;
  };
  using Variant = std::variant<FileRead, Parse, NotFound, Validation>;

  ConfigError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  static ConfigError validation(std::string message) { return ConfigError(Validation{std::move(message)}); }

  const Variant& value() const { return value_; }
  // "Failed to read configuration file: ...", "Invalid configuration: ...", ...
  std::string text() const;
  // Variant name and the carried value's diagnostic form: Validation("...").
  std::string diagnostic() const;
  // The carried error's text for FileRead and Parse (their cause); empty otherwise.
  std::string cause_text() const;

 private:
  Variant value_;
};

// A failed check's result: the configuration is invalid for `message`.
inline std::unexpected<ConfigError> invalid(std::string message) {
  return std::unexpected(ConfigError::validation(std::move(message)));
}

// Rust-style debug form of a text: double quotes, inner quotes, backslashes
// and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace keelgard::config
