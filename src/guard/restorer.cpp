#include "guard/restorer.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace keelgard::guard {
namespace {

// The longest placeholder that `text` begins with, or null; `partial` tells
// whether `text` is cut short inside a longer placeholder.
const Redaction::Entry* placeholder_at(const Redaction& redaction, std::string_view text, bool& partial) {
  const Redaction::Entry* found = nullptr;
  partial = false;
  for (const auto& entry : redaction.entries()) {
    const std::string_view placeholder = entry.placeholder;
    if (text.starts_with(placeholder)) {
      if (!found || placeholder.size() > found->placeholder.size()) found = &entry;
    } else if (text.size() < placeholder.size() && placeholder.starts_with(text)) {
      partial = true;
    }
  }
  return found;
}

// How many bytes at the end of `text` may be the start of the common prefix.
std::size_t prefix_tail(std::string_view text) {
  const std::size_t longest = std::min(text.size(), kPlaceholderPrefix.size() - 1);
  for (std::size_t n = longest; n > 0; --n) {
    if (kPlaceholderPrefix.starts_with(text.substr(text.size() - n))) return n;
  }
  return 0;
}

}  // namespace

Restorer::~Restorer() {
  OPENSSL_cleanse(carry_.data(), carry_.size());
  OPENSSL_cleanse(joined_.data(), joined_.size());
}

void Restorer::feed(std::string_view piece, std::string& out) {
  if (carry_.empty()) {
    restore(piece, false, out);
    return;
  }
  joined_.assign(carry_).append(piece);
  carry_.clear();
  restore(joined_, false, out);
}

void Restorer::finish(std::string& out) {
  const std::string rest = std::move(carry_);
  carry_.clear();
  restore(rest, true, out);
}

void Restorer::restore(std::string_view text, bool final, std::string& out) {
  std::size_t done = 0;
  for (auto at = text.find(kPlaceholderPrefix); at != std::string_view::npos;
       at = text.find(kPlaceholderPrefix, at)) {
    bool partial = false;
    const auto* entry = placeholder_at(redaction_, text.substr(at), partial);
    if (partial && !final) {
      // A longer placeholder may still arrive: decide when it has.
      out.append(text.substr(done, at - done));
      carry_.assign(text.substr(at));
      return;
    }
    if (!entry) {
      at += kPlaceholderPrefix.size();
      continue;
    }
    out.append(text.substr(done, at - done)).append(entry->value);
    at += entry->placeholder.size();
    done = at;
  }
  const std::size_t kept = final ? 0 : prefix_tail(text.substr(done));
  out.append(text.substr(done, text.size() - done - kept));
  carry_.assign(text.substr(text.size() - kept));
}

std::string Restorer::restored(const Redaction& redaction, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Restorer restorer(redaction);
  restorer.restore(text, true, out);
  return out;
}

}  // namespace keelgard::guard
