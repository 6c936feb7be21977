#pragma once
// Puts the values back where an answer names a placeholder, as the answer
// streams past: a placeholder may arrive in pieces, so the bytes that could
// still become one are kept back, never more than the longest placeholder.
// Every other byte passes unchanged and in order.

#include <string>
#include <string_view>

#include "guard/redaction.hpp"

namespace keelgard::guard {

class Restorer {
 public:
  // Borrows the redaction for its own life.
  explicit Restorer(const Redaction& redaction) : redaction_(redaction) {}
  ~Restorer();

  // Appends to `out` the restored bytes of what came so far.
  void feed(std::string_view piece, std::string& out);
  // The end of the text: what was kept back goes out as it is.
  void finish(std::string& out);

  // A whole text restored at once.
  static std::string restored(const Redaction& redaction, std::string_view text);

 private:
  // Restores `text`; a tail that may begin a placeholder stays in `carry_`
  // unless `final`.
  void restore(std::string_view text, bool final, std::string& out);

  const Redaction& redaction_;
  std::string carry_;
  std::string joined_;
};

}  // namespace keelgard::guard
