/*
 * Keeps the pairs of value and placeholder and swaps values for placeholders in a text. Values
 * must be added before redact() can find them.
 */
#include "guard/redaction.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace keelgard::guard {

Redaction::~Redaction() {
  for (Entry& entry : entries_) OPENSSL_cleanse(entry.value.data(), entry.value.size());
}

std::string_view Redaction::add(std::string_view rule, std::string_view value) {
  std::size_t of_rule = 0;
  const std::string prefix = std::string(kPlaceholderPrefix) + std::string(rule) + "_";
  for (const Entry& entry : entries_) {
    if (entry.value == value) return entry.placeholder;
    // Only digits may follow the prefix, so a rule "key" does not count the placeholders of a rule
    // "key_id". With two of its own, the next number is 3.
    if (entry.placeholder.starts_with(prefix) &&
        entry.placeholder.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
      ++of_rule;
  }
  Entry& entry = entries_.emplace_back(Entry{prefix + std::to_string(of_rule + 1), std::string(value)});
  longest_placeholder_ = std::max(longest_placeholder_, entry.placeholder.size());
  return entry.placeholder;
}

std::string Redaction::redact(std::string_view text) const {
  struct Hit {
    std::size_t at;
    const Entry* entry;
  };
  std::vector<Hit> hits;
  for (const Entry& entry : entries_) {
    for (auto at = text.find(entry.value); at != std::string_view::npos; at = text.find(entry.value, at + 1))
      hits.push_back({at, &entry});
  }
  // At the same position the longer value comes first. With "abc" and "abcdef" both found at 0,
  // "abcdef" is replaced, done becomes 6, and the hit for "abc" is passed over.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.at != b.at ? a.at < b.at : a.entry->value.size() > b.entry->value.size();
  });
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const Hit& hit : hits) {
    if (hit.at < done) continue;
    out.append(text.substr(done, hit.at - done)).append(hit.entry->placeholder);
    done = hit.at + hit.entry->value.size();
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace keelgard::guard
