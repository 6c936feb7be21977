#pragma once
// The service-wide error: twelve variants, each with a display text, an HTTP
// status and an error code, answered to clients as one JSON shape.

#include <string>
#include <variant>

#include "config/config_error.hpp"
#include "http/client_error.hpp"
#include "http/message.hpp"

namespace keelgard::error {

class Error {
 public:
  enum class Kind {
    Config, Http, Json, Llm, Intent, Image, Io, Timeout, InvalidRequest, Upstream, Routing, ToolExecution,
  };

  static Error config(config::ConfigError e) { return Error(Kind::Config, std::move(e)); }
  static Error http(http::ClientError e) { return Error(Kind::Http, std::move(e)); }
  static Error json(std::string text) { return Error(Kind::Json, Carried{std::move(text)}); }
  static Error io(std::string text) { return Error(Kind::Io, Carried{std::move(text)}); }
  static Error message(Kind kind, std::string text) { return Error(kind, Message{std::move(text)}); }
  static Error upstream(std::string text) { return message(Kind::Upstream, std::move(text)); }
  static Error config_validation(std::string text) {
    return config(config::ConfigError::validation(std::move(text)));
  }

  Kind kind() const { return kind_; }
  unsigned status() const;
  const char* code() const;
  const char* variant_name() const;
  // "Upstream error: ..." — the prefix of the variant and the carried text.
  std::string text() const;
  // Variant name and the carried value's diagnostic form: Upstream("...").
  std::string diagnostic() const;
  // The HTTP client error this error carries, if it is one.
  const http::ClientError* client_error() const { return std::get_if<http::ClientError>(&value_); }
  // The error answer: status, "application/json", {"error":{"code":..,"message":..}}.
  http::Response to_response() const;

 private:
  struct Message {
    std::string text;
  };
  struct Carried {  // an error of another layer (JSON reader, I/O) kept as its text
    std::string text;
  };
  using Value = std::variant<config::ConfigError, http::ClientError, Message, Carried>;

  Error(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  Value value_;
};

}  // namespace keelgard::error
