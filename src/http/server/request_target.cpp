/*
 * Turns a raw request target into one path spelling plus an untouched query, or a reason to refuse
 * it. `normalize_target` cuts at the first "?", decodes the path, splits it at slashes and
 * resolves dot segments on a stack. Decoding has to come first, so that "%2e%2e" is already ".."
 * when segments are compared. The segments are views into the decoded string, which must stay
 * alive and unchanged until the path is rebuilt.
 */
#include "http/server/request_target.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace keelgard::http::server {
namespace {

constexpr std::string_view kVersionSegment = "v1";

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Decodes the escapes of unreserved characters; every other escape stays as
// sent, since decoding it would change what the path means.
std::expected<std::string, TargetRefusal> decode_unreserved(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\') return std::unexpected(TargetRefusal{"a backslash in the path"});
    if (c == '\0') return std::unexpected(TargetRefusal{"a NUL in the path"});
    // An escape needs two characters after the "%": a "%4" that ends the path is kept as literal
    // text, as is "%zz" below.
    if (c != '%' || i + 2 >= path.size()) {
      decoded.push_back(c);
      continue;
    }
    const auto high = hex_value(path[i + 1]);
    const auto low = hex_value(path[i + 2]);
    if (!high || !low) {
      decoded.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(*high * 16 + *low);
    if (byte == '/' || byte == '\\') return std::unexpected(TargetRefusal{"an encoded slash or backslash in the path"});
    if (byte == 0) return std::unexpected(TargetRefusal{"a NUL in the path"});
    if (is_unreserved(byte)) {
      decoded.push_back(static_cast<char>(byte));
    } else {
      decoded.append(path.substr(i, 3));
    }
    // Steps over both digits, so nothing is decoded twice: "%2541" keeps its "%25" and then copies
    // "41" as plain text, never becoming "A".
    i += 2;
  }
  return decoded;
}

std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // With `<=`, a closing slash still yields a last empty segment: "a/" gives "a" and "", and an
  // empty path gives one empty segment.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

}  // namespace

std::expected<NormalTarget, TargetRefusal> normalize_target(std::string_view target) {
  const std::size_t question = target.find('?');
  const std::string_view raw_path = target.substr(0, question);
  NormalTarget normal;
  if (question != std::string_view::npos) normal.query = std::string(target.substr(question));
  if (!raw_path.starts_with('/')) {
    normal.path = std::string(raw_path);
    return normal;
  }

  auto decoded = decode_unreserved(raw_path);
  if (!decoded) return std::unexpected(decoded.error());

  // Empty segments (repeated slashes) are merged; a path that ends in a
  // slash, "." or ".." keeps its closing slash.
  const auto raw_segments = segments_of(std::string_view(*decoded).substr(1));
  std::vector<std::string_view> kept;
  kept.reserve(raw_segments.size());
  std::optional<std::string_view> first_named;
  bool closing_slash = false;
  for (const std::string_view segment : raw_segments) {
    closing_slash = segment.empty() || segment == "." || segment == "..";
    if (segment.empty() || segment == ".") continue;
    // Set before ".." pops anything, so it still names the first segment after that segment has
    // been resolved away.
    if (!first_named) first_named = segment;
    if (segment == "..") {
      if (kept.empty()) return std::unexpected(TargetRefusal{"a \"..\" above the root of the path"});
      kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }

  normal.path = "/";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) normal.path.push_back('/');
    normal.path.append(kept[i]);
  }
  // When nothing is kept, as for "/a/..", the path is already "/" and another slash would make it
  // "//".
  if (closing_slash && !kept.empty()) normal.path.push_back('/');

  // Compares the first segment as sent with the first one left: "/v1/../admin" is refused, while
  // "/v1/../v1/x" and "/x/../v1" pass.
  const bool began_under_version = first_named == kVersionSegment;
  const bool ends_under_version = !kept.empty() && kept.front() == kVersionSegment;
  if (began_under_version && !ends_under_version)
    return std::unexpected(TargetRefusal{"a path that leaves /v1"});
  return normal;
}

Response bad_target_response(const TargetRefusal& refusal) {
  return Response::with_body(400, "text/plain; charset=utf-8",
                             "Invalid request target: " + std::string(refusal.reason));
}

}  // namespace keelgard::http::server
