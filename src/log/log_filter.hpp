#pragma once
// The log filter: which level each target logs at.
//
// Grammar (case-insensitive level names, blanks around pieces ignored):
//   filter    := directive ("," directive)*
//   directive := level | target "=" level
//   level     := trace | debug | info | warn | error | off
// A bare level sets the default (info when none is given). A target directive
// covers that target and everything below it: "keelgard=debug" covers
// "keelgard::server", "keelgard::serv=debug" does not. The most specific
// directive wins; among equal ones, the last.

#include <spdlog/common.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace keelgard::log {

using TargetLevels = std::array<spdlog::level::level_enum, static_cast<std::size_t>(Target::count)>;

class LogFilter {
 public:
  // Empty when `text` is not a valid filter expression.
  static std::optional<LogFilter> parse(std::string_view text);
  // The filter of `text`, or plain "info" when `text` is invalid: a mistyped
  // level must never stop the service from starting.
  static LogFilter parse_or_info(std::string_view text);

  spdlog::level::level_enum level_for(std::string_view target) const;
  TargetLevels target_levels() const;

 private:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };

  spdlog::level::level_enum default_level_ = spdlog::level::info;
  std::vector<Directive> directives_;
};

}  // namespace keelgard::log
