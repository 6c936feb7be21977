/*
 * Restores placeholders in an event stream by cutting it at blank lines and working on one event
 * at a time. feed() collects bytes in pending_ and passes each finished event to complete(), which
 * first settles the event held from the round before, then writes the new one or holds it in turn.
 * An event that outgrows the limit goes to long_event_ instead, piece by piece until it ends. The
 * caller must close with finish(), or what is still held or collected never reaches the output.
 */
#include "guard/event_restorer.hpp"

#include <openssl/crypto.h>

#include <optional>

namespace keelgard::guard {
namespace {

// Where the blank line that ends an event ends, or npos.
std::size_t event_end(std::string_view text) {
  // Both line-end styles are looked for and the earlier blank line wins. In "a\n\nb" it is found
  // at 1, and the result is 3, just past it.
  const auto lf = text.find("\n\n");
  const auto crlf = text.find("\r\n\r\n");
  if (lf == std::string_view::npos && crlf == std::string_view::npos) return std::string_view::npos;
  if (crlf == std::string_view::npos || (lf != std::string_view::npos && lf < crlf)) return lf + 2;
  return crlf + 4;
}

// A quote is escaped only behind an odd run of backslashes; two backslashes escape each other and
// leave the quote to end the string.
bool escaped_at(std::string_view text, std::size_t quote) {
  std::size_t backslashes = 0;
  while (quote > backslashes && text[quote - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// How many bytes before `end` are a proper beginning of some placeholder.
std::size_t placeholder_beginning(const Redaction& redaction, std::string_view text, std::size_t end) {
  // One byte short of the longest placeholder, since a whole one needs no waiting. Longer tails
  // are tried first, so the full beginning is found.
  const std::size_t longest = std::min(end, redaction.longest_placeholder() - 1);
  for (std::size_t n = longest; n > 0; --n) {
    if (text[end - n] != kPlaceholderPrefix.front()) continue;
    const std::string_view tail = text.substr(end - n, n);
    for (const auto& entry : redaction.entries()) {
      if (entry.placeholder.size() > n && std::string_view(entry.placeholder).starts_with(tail)) return n;
    }
  }
  return 0;
}

struct Tail {
  std::string key;
  std::size_t prefix_at;
  std::size_t prefix_size;
};

// The last JSON string of the event that ends with the beginning of a
// placeholder, written as "key":"…".
std::optional<Tail> open_tail(const Redaction& redaction, std::string_view event) {
  for (auto quote = event.rfind('"'); quote != std::string_view::npos && quote > 0;
       quote = event.rfind('"', quote - 1)) {
    if (escaped_at(event, quote)) continue;
    const std::size_t size = placeholder_beginning(redaction, event, quote);
    if (size == 0) continue;
    // Back to the string's opening quote, then its key before the colon.
    std::size_t open = quote;
    do {
      open = open == 0 ? std::string_view::npos : event.rfind('"', open - 1);
    } while (open != std::string_view::npos && escaped_at(event, open));
    if (open == std::string_view::npos || open < 3) return std::nullopt;
    std::size_t colon = open;
    while (colon > 0 && (event[colon - 1] == ' ')) --colon;
    if (colon == 0 || event[colon - 1] != ':') return std::nullopt;
    std::size_t key_end = colon - 1;
    while (key_end > 0 && event[key_end - 1] == ' ') --key_end;
    if (key_end == 0 || event[key_end - 1] != '"') return std::nullopt;
    const auto key_open = event.rfind('"', key_end - 2);
    if (key_open == std::string_view::npos) return std::nullopt;
    // The key keeps its quotes, ready for value_of(). In {"content":"hi KEEL"} the closing quote
    // is at 19 and the beginning is 4 bytes long, so prefix_at is 15.
    return Tail{std::string(event.substr(key_open, key_end - key_open)), quote - size, size};
  }
  return std::nullopt;
}

// Where the string value of `key` ("\"content\"") starts in `event`.
std::optional<std::size_t> value_of(std::string_view event, std::string_view key) {
  const auto at = event.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + key.size();
  while (i < event.size() && event[i] == ' ') ++i;
  if (i >= event.size() || event[i] != ':') return std::nullopt;
  ++i;
  while (i < event.size() && event[i] == ' ') ++i;
  if (i >= event.size() || event[i] != '"') return std::nullopt;
  return i + 1;
}

bool is_placeholder_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the beginning `prefix`, followed by the start of the next string
// `next`, is (the beginning of) a placeholder.
bool continues_placeholder(const Redaction& redaction, std::string_view prefix, std::string_view next) {
  std::size_t run = 0;
  while (run < next.size() && run < redaction.longest_placeholder() && is_placeholder_char(next[run])) ++run;
  if (run == 0) return false;
  std::string joined(prefix);
  joined.append(next.substr(0, run));
  for (const auto& entry : redaction.entries()) {
    const std::string_view placeholder = entry.placeholder;
    // Either the joined text already contains the whole placeholder, or it is still only part of
    // one. In the second case complete() moves the beginning over and holds the next event as
    // well.
    if (std::string_view(joined).starts_with(placeholder) || placeholder.starts_with(joined)) return true;
  }
  return false;
}

}  // namespace

EventRestorer::~EventRestorer() {
  OPENSSL_cleanse(pending_.data(), pending_.size());
  OPENSSL_cleanse(held_.event.data(), held_.event.size());
}

void EventRestorer::feed(std::string_view piece, std::string& out) {
  if (in_long_event_) {
    feed_long_event(piece, out);
    return;
  }
  pending_.append(piece);
  std::size_t start = 0;
  // The position found is relative to start, so it serves as the event's length and is added to
  // start. The used bytes are erased once, after the loop.
  for (auto end = event_end(pending_); end != std::string_view::npos;
       end = event_end(std::string_view(pending_).substr(start))) {
    complete(pending_.substr(start, end), out);
    start += end;
  }
  pending_.erase(0, start);
  if (pending_.size() > kMaxEvent) {
    // The held event is older than the long one and must go out first. From here on pending_ stays
    // empty until the long event ends.
    release_held(out);
    in_long_event_ = true;
    const std::string collected = std::move(pending_);
    pending_.clear();
    feed_long_event(collected, out);
  }
}

void EventRestorer::feed_long_event(std::string_view piece, std::string& out) {
  const auto end = event_end(piece);
  if (end == std::string_view::npos) {
    long_event_.feed(piece, out);
    return;
  }
  long_event_.feed(piece.substr(0, end), out);
  long_event_.finish(out);
  in_long_event_ = false;
  // The rest may hold further events. The flag is cleared before this call, or feed() would send
  // the rest straight back here.
  feed(piece.substr(end), out);
}

void EventRestorer::finish(std::string& out) {
  if (in_long_event_) {
    long_event_.finish(out);
    in_long_event_ = false;
  }
  release_held(out);
  out.append(Restorer::restored(redaction_, pending_));
  pending_.clear();
}

void EventRestorer::release_held(std::string& out) {
  if (!holding_) return;
  out.append(held_.event);
  holding_ = false;
  held_.event.clear();
}

void EventRestorer::complete(std::string event, std::string& out) {
  if (holding_) {
    const auto value = value_of(event, held_.key);
    const std::string_view prefix = std::string_view(held_.event).substr(held_.prefix_at, held_.prefix_size);
    if (value && continues_placeholder(redaction_, prefix, std::string_view(event).substr(*value))) {
      // The prefix is a view into held_.event, so it must be copied into the new event before it
      // is erased from the old one. "hi KEEL" and "GARD_" become "hi " and "KEELGARD_".
      event.insert(*value, prefix);
      held_.event.erase(held_.prefix_at, held_.prefix_size);
    }
    release_held(out);
  }
  std::string restored = Restorer::restored(redaction_, event);
  // The search runs on the restored text because that is what gets held, and the tail's offsets
  // must fit it.
  if (auto tail = open_tail(redaction_, restored)) {
    held_ = Held{std::move(restored), std::move(tail->key), tail->prefix_at, tail->prefix_size};
    holding_ = true;
    return;
  }
  out.append(restored);
}

}  // namespace keelgard::guard
