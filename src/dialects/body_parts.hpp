#pragma once
// Pieces every dialect's reader and writer share: where a part of the
// client's body is, the splice that writes an attempt's body from it, and
// the small vocabulary of reading a body (refusals naming the field, sizes
// of texts read as if joined with a line feed).

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "dialects/rejection.hpp"
#include "json/json_cursor.hpp"

namespace keelgard::dialects {

// A range of bytes of the body.
struct Slice {
  std::size_t offset = 0;
  std::size_t length = 0;

  std::string_view of(std::string_view body) const { return body.substr(offset, length); }
  bool operator==(const Slice&) const = default;
};

// What one part of the body becomes in an attempt's body.
struct Replacement {
  Slice at;
  std::string text;
};

// The client's bytes with each replaced part put in: every other byte
// (unknown keys, numbers as written, escapes, white space, key order)
// travels exactly as sent. Replacements must not overlap.
std::string splice(std::string_view body, std::span<Replacement> replacements);

// "[item,item]" of the kept items, in the order kept; positions outside
// `items` are passed over.
std::string kept_list(std::string_view body, std::span<const Slice> items, std::span<const std::size_t> kept);

// A 400 refusal naming the field: "input.2.content: expected a list".
std::unexpected<Rejection> reject(std::string_view path, std::string_view problem);
std::string child_path(std::string_view path, std::string_view key);
std::string child_path(std::string_view path, std::size_t index);

inline json::JsonCursor::Kind kind_of(std::string_view raw) { return json::JsonCursor(raw).peek(); }

// What every dialect's body reader does with the members that all formats
// share. The body outlives the reader.
class BodyReader {
 protected:
  explicit BodyReader(std::string_view body) : body_(body) {}

  Slice slice(std::string_view raw) const {
    return Slice{static_cast<std::size_t>(raw.data() - body_.data()), raw.size()};
  }
  // The text of a JSON string token, valid until the next call.
  std::string_view decoded(std::string_view raw) {
    json::JsonCursor(raw).read_string(scratch_);
    return scratch_;
  }
  static std::expected<void, Rejection> once(bool& seen, std::string_view field);
  // "model": a string, whose place in the body an attempt may overwrite.
  std::expected<void, Rejection> read_model(std::string_view raw, Slice& at, std::string& model);
  // "stream": a boolean or null.
  static std::expected<void, Rejection> read_stream(std::string_view raw, bool& stream);

  std::string_view body_;

 private:
  std::string scratch_;
};

// Pieces of text sized as if joined with a line feed, as chat sizes a
// message of several text parts.
class TextMeasure {
 public:
  void add(std::size_t bytes) {
    total_ += bytes + (pieces_ > 0 ? 1 : 0);
    ++pieces_;
  }
  std::size_t total() const { return total_; }

 private:
  std::size_t total_ = 0;
  std::size_t pieces_ = 0;
};

}  // namespace keelgard::dialects
