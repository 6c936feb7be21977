/*
 * Builds a new body by copying the client's bytes around the replaced parts, and reads members
 * that the body readers share. Slices tie the two together: read_model records where a token lies
 * and splice cuts at such places, so an offset is only good for the body it was taken from.
 */
#include "dialects/body_parts.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace keelgard::dialects {

std::string splice(std::string_view body, std::span<Replacement> replacements) {
  // Reorders the caller's span in place. The loop below only moves forward, and an offset before
  // copied_to would make the unsigned subtraction wrap.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.at.offset < b.at.offset; });
  std::size_t added = 0;
  for (const auto& replacement : replacements) added += replacement.text.size();
  std::string out;
  out.reserve(body.size() + added);
  std::size_t copied_to = 0;
  // Putting "XYZ" at offset 2, length 2 of "abcdef" appends "ab", then "XYZ", and the tail adds
  // "ef".
  for (const auto& replacement : replacements) {
    out.append(body.substr(copied_to, replacement.at.offset - copied_to));
    out.append(replacement.text);
    copied_to = replacement.at.offset + replacement.at.length;
  }
  out.append(body.substr(copied_to));
  return out;
}

std::string kept_list(std::string_view body, std::span<const Slice> items, std::span<const std::size_t> kept) {
  std::string out = "[";
  bool first = true;
  for (const std::size_t index : kept) {
    if (index >= items.size()) continue;
    if (!first) out.push_back(',');
    // Cleared only once an item is due, so kept 7, 2, 0 over three items gives "[item2,item0]"
    // with no leading comma.
    first = false;
    out.append(items[index].of(body));
  }
  out.push_back(']');
  return out;
}

std::unexpected<Rejection> reject(std::string_view path, std::string_view problem) {
  return std::unexpected(Rejection{400, fmt::format("{}: {}", path, problem)});
}

std::string child_path(std::string_view path, std::string_view key) { return fmt::format("{}.{}", path, key); }
std::string child_path(std::string_view path, std::size_t index) { return fmt::format("{}.{}", path, index); }

std::expected<void, Rejection> BodyReader::once(bool& seen, std::string_view field) {
  if (seen) return reject(field, "duplicate field");
  seen = true;
  return {};
}

std::expected<void, Rejection> BodyReader::read_model(std::string_view raw, Slice& at, std::string& model) {
  if (kind_of(raw) != json::JsonCursor::Kind::String) return reject("model", "expected a string");
  // raw must be a view into body_, because slice subtracts the data pointers.
  at = slice(raw);
  // Copied out, as the next call of decoded overwrites scratch_.
  model = std::string(decoded(raw));
  return {};
}

std::expected<void, Rejection> BodyReader::read_stream(std::string_view raw, bool& stream) {
  switch (kind_of(raw)) {
    // Null leaves stream as the caller set it.
    case json::JsonCursor::Kind::Null: return {};
    case json::JsonCursor::Kind::Boolean: stream = raw == "true"; return {};
    default: return reject("stream", "expected a boolean");
  }
}

}  // namespace keelgard::dialects
