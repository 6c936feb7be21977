#pragma once
// The placeholders of one request. Each distinct secret value stands in the
// request as "KEELGARD_SECRET_<rule>_<n>" (n counted per rule from 1), the
// same value always under the same placeholder; the answer gets the values
// back. The values are wiped from memory when the request's redaction ends.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keelgard::guard {

inline constexpr std::string_view kPlaceholderPrefix = "KEELGARD_SECRET_";

class Redaction {
 public:
  struct Entry {
    std::string placeholder;
    std::string value;
  };

  Redaction() = default;
  ~Redaction();
  Redaction(const Redaction&) = delete;
  Redaction& operator=(const Redaction&) = delete;

  // The placeholder of `value`, found by `rule`; a new one for a value not
  // seen before in this request.
  std::string_view add(std::string_view rule, std::string_view value);

  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t longest_placeholder() const { return longest_placeholder_; }

  // `text` with every occurrence of a recorded value replaced by its
  // placeholder, the longer value first where two overlap.
  std::string redact(std::string_view text) const;

 private:
  std::vector<Entry> entries_;
  std::size_t longest_placeholder_ = 0;
};

}  // namespace keelgard::guard
