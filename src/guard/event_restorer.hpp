#pragma once
// Puts the values back into an event stream, where a model's text arrives as
// many small events: "…KEELGARD_SEC" in one event's string and "RET_…_1…" in
// the next one's under the same key. An event whose string ends with the
// beginning of a placeholder is held until the next event shows whether that
// string goes on with the rest of it; if it does, the beginning moves over to
// the next event, where the whole placeholder is replaced. Events are handed
// on whole, in order, and unchanged but for the placeholders.
//
// Bounds: an event is collected until its blank line, at most kMaxEvent
// bytes; a longer one is restored as plain bytes (Restorer) as it passes.
// At most one complete event is held back.

#include <cstddef>
#include <string>
#include <string_view>

#include "guard/redaction.hpp"
#include "guard/restorer.hpp"

namespace keelgard::guard {

class EventRestorer {
 public:
  static constexpr std::size_t kMaxEvent = 64 * 1024;

  // Borrows the redaction for its own life.
  explicit EventRestorer(const Redaction& redaction) : redaction_(redaction), long_event_(redaction) {}
  ~EventRestorer();

  // Appends to `out` the restored events that came complete so far.
  void feed(std::string_view piece, std::string& out);
  // The end of the stream: everything kept back goes out.
  void finish(std::string& out);

 private:
  struct Held {
    std::string event;
    std::string key;          // the JSON key of the string that may go on
    std::size_t prefix_at = 0;  // where in `event` the placeholder's beginning stands
    std::size_t prefix_size = 0;
  };

  void complete(std::string event, std::string& out);
  void release_held(std::string& out);
  void feed_long_event(std::string_view piece, std::string& out);

  const Redaction& redaction_;
  std::string pending_;  // the event being collected
  Held held_;
  bool holding_ = false;
  Restorer long_event_;
  bool in_long_event_ = false;
};

}  // namespace keelgard::guard
