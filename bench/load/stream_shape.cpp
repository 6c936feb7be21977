/*
 * Picks the stream flag and pacing out of a JSON body by text search, without parsing it.
 * value_of() finds where a key's value starts, and the other functions interpret the text there. A
 * setting that is absent or unusable leaves the caller's default in place.
 */
#include "stream_shape.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace keelgard::bench {
namespace {

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// The text after `"key"` and its colon, or npos.
std::size_t value_of(std::string_view body, std::string_view quoted_key) {
  const std::size_t key = body.find(quoted_key);
  if (key == std::string_view::npos) return key;
  std::size_t at = skip_blanks(body, key + quoted_key.size());
  // A quoted word without a colon after it is not a key. For {"stream" : true} the result is the
  // position of the "t".
  if (at == body.size() || body[at] != ':') return std::string_view::npos;
  return skip_blanks(body, at + 1);
}

std::optional<std::int64_t> number_of(std::string_view body, std::string_view quoted_key) {
  const std::size_t at = value_of(body, quoted_key);
  if (at == std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(body.data() + at, body.data() + body.size(), value);
  // Overflow, a negative number and text that is not a number all count as absent.
  if (ec != std::errc{} || value < 0) return std::nullopt;
  return value;
}

}  // namespace

bool wants_stream(std::string_view body) {
  const std::size_t at = value_of(body, "\"stream\"");
  return at != std::string_view::npos && body.substr(at).starts_with("true");
}

StreamShape shape_for(std::string_view body, StreamShape defaults) {
  // Zero chunks keeps the default, while a zero delay is accepted and means no pause.
  if (const auto chunks = number_of(body, "\"bench_chunks\""); chunks && *chunks > 0)
    defaults.chunks = static_cast<int>(*chunks);
  if (const auto delay = number_of(body, "\"bench_delay_us\"")) defaults.delay = std::chrono::microseconds(*delay);
  return defaults;
}

}  // namespace keelgard::bench
