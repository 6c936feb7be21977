// The guard reads whatever a client sends and whatever an upstream answers.
// The fuzzer picks a request text and where the answer stream is cut; the
// guard must find the secrets, send none of their bytes on, and give every
// value back where the answer names its placeholder, however it is cut.
//
// Input layout (missing bytes read as 0):
//   byte 0      number of cuts (modulo 16)
//   2 bytes per cut, its position (modulo the answer's length + 1)
//   the rest    the request text; the answer is the redacted request

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_check.hpp"
#include "guard/redaction.hpp"
#include "guard/restorer.hpp"
#include "guard/scanner.hpp"

namespace {

namespace guard = keelgard::guard;
using keelgard::fuzz::check;

const guard::Scanner& scanner() {
  static const auto built = [] {
    guard::ScannerSettings settings;
    settings.rules = {guard::UserRule{"ticket", R"(\b(TKT-[0-9]{6,}))", guard::Action::redact}};
    settings.allow = {"AKIAIOSFODNN7EXAMPLE", "/.*EXAMPLEKEY/"};
    return *guard::Scanner::build(settings);
  }();
  return *built;
}

std::uint8_t at(const std::uint8_t* data, std::size_t size, std::size_t i) { return i < size ? data[i] : 0; }

// A value that is itself part of a placeholder's text cannot be told apart
// from the placeholder once redacted.
bool inside_a_placeholder(const guard::Redaction& redaction, std::string_view value) {
  return std::any_of(redaction.entries().begin(), redaction.entries().end(),
                     [&](const auto& entry) { return entry.placeholder.find(value) != std::string::npos; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t cuts = at(data, size, 0) % 16;
  const std::size_t header = 1 + 2 * cuts;
  const std::string_view text =
      size > header ? std::string_view(reinterpret_cast<const char*>(data) + header, size - header) : std::string_view();

  auto scratch = scanner().new_scratch();
  const auto findings = scanner().scan(text, scratch);
  guard::Redaction redaction;
  std::size_t covered = 0;
  for (const auto& finding : findings) {
    check(finding.offset >= covered && finding.length > 0 && finding.offset + finding.length <= text.size(),
          "findings are in order, inside the text and apart");
    covered = finding.offset + finding.length;
    redaction.add(scanner().rules()[finding.rule].name, finding.in(text));
  }

  const std::string sent = redaction.redact(text);
  for (const auto& entry : redaction.entries()) {
    if (inside_a_placeholder(redaction, entry.value)) continue;
    check(sent.find(entry.value) == std::string::npos, "no secret reaches the remote side", entry.placeholder);
  }

  // An answer that echoes the whole redacted request gives back the original,
  // unless the request already held text of a placeholder's form.
  const std::string whole = guard::Restorer::restored(redaction, sent);
  if (text.find(guard::kPlaceholderPrefix) == std::string_view::npos)
    check(whole == text, "the echoed request restores to the original");

  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < cuts; ++i) {
    const std::size_t raw = at(data, size, 1 + 2 * i) | (at(data, size, 2 + 2 * i) << 8);
    positions.push_back(raw % (sent.size() + 1));
  }
  std::sort(positions.begin(), positions.end());
  guard::Restorer restorer(redaction);
  std::string streamed;
  std::size_t from = 0;
  for (const std::size_t position : positions) {
    restorer.feed(std::string_view(sent).substr(from, position - from), streamed);
    from = position;
  }
  restorer.feed(std::string_view(sent).substr(from), streamed);
  restorer.finish(streamed);
  check(streamed == whole, "a cut stream restores as the whole answer does");
  return 0;
}
