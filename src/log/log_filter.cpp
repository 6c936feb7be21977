/*
 * Turns a filter expression into one level per log target. Parsing cuts the text at commas and
 * stores a default level plus a list of target directives in the order written; one bad piece
 * rejects the whole text. Lookup then scans that list for each target name and falls back to the
 * default when no directive covers it.
 */
#include "log/log_filter.hpp"

#include <algorithm>
#include <cctype>

#include "text/ascii.hpp"

namespace keelgard::log {
namespace {

// Directives may be spaced and wrapped as a shell or a YAML file leaves them.
std::string_view trim(std::string_view text) { return keelgard::text::trim(text, keelgard::text::kWhiteSpace); }

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  struct Name {
    std::string_view text;
    spdlog::level::level_enum level;
  };
  static constexpr Name kNames[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
  };
  for (const auto& name : kNames) {
    if (keelgard::text::equals_ignoring_ascii_case(text, name.text)) return name.level;
  }
  return std::nullopt;
}

// Rejects "=debug", whose target is empty, and "a b=debug", whose target has a blank inside;
// blanks at the ends are trimmed before this check.
bool valid_target(std::string_view target) {
  return !target.empty() && std::ranges::none_of(target, [](char c) {
    return c == '=' || std::isspace(static_cast<unsigned char>(c)) != 0;
  });
}

// "keelgard" covers "keelgard" and "keelgard::server", not "keelgardx".
bool covers(std::string_view directive_target, std::string_view target) {
  // The prefix test alone would let "keelgard::serv" match "keelgard::server"; what remains, "er",
  // is neither empty nor the start of a deeper level, so it is refused.
  if (!target.starts_with(directive_target)) return false;
  const auto rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  while (true) {
    const auto comma = text.find(',');
    // Without a comma the count is npos, so the piece is all the remaining text. Empty pieces are
    // skipped, which permits a trailing or doubled comma.
    const auto piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      any = true;
      const auto equals = piece.find('=');
      if (equals == std::string_view::npos) {
        const auto level = parse_level(piece);
        if (!level) return std::nullopt;
        // A later bare level replaces an earlier one: "info,debug" leaves debug.
        filter.default_level_ = *level;
      } else {
        const auto target = trim(piece.substr(0, equals));
        const auto level = parse_level(trim(piece.substr(equals + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Blank text, or nothing but commas, is no filter rather than the default one.
  if (!any) return std::nullopt;
  return filter;
}

LogFilter LogFilter::parse_or_info(std::string_view text) { return parse(text).value_or(LogFilter{}); }

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  auto level = default_level_;
  std::size_t best_length = 0;
  bool matched = false;
  for (const auto& directive : directives_) {
    if (!covers(directive.target, target)) continue;
    // Length stands for specificity, since all covering directives are prefixes of the same name.
    // With "keelgard::server=debug,keelgard=warn", the server target matches at length 16 first,
    // and the later match of length 8 cannot displace it.
    if (!matched || directive.target.size() >= best_length) {
      level = directive.level;
      best_length = directive.target.size();
      matched = true;
    }
  }
  return level;
}

TargetLevels LogFilter::target_levels() const {
  TargetLevels levels{};
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = level_for(kTargetNames[i]);
  return levels;
}

}  // namespace keelgard::log
