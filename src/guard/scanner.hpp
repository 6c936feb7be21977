#pragma once
// One pass over a request's text for every rule at once (Hyperscan), then an
// exact pass (RE2) of only the rules that pass may have seen. The compiled rules
// are immutable and shared by every worker; each worker scans with its own
// scratch space. A scan reports each secret value once, in text order, with
// the rule that found it; image data carried as base64 is passed over, and
// values the allow list names are not reported.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/action.hpp"
#include "guard/rules.hpp"

struct hs_database;
struct hs_scratch;
namespace re2 {
class RE2;
}

namespace keelgard::guard {

// A rule of the user's, from the configuration.
struct UserRule {
  std::string name;
  std::string pattern;
  Action action = Action::redact;
};

struct ScannerSettings {
  Action default_action = Action::redact;  // of the built-in rules
  std::vector<UserRule> rules;
  // Values never taken for secrets: a literal value, or a pattern between
  // slashes ("/AKIA[A-Z0-9]{8}EXAMPLE/") that the whole value must match.
  std::vector<std::string> allow;
};

struct Rule {
  std::string name;
  Action action = Action::redact;
  bool needs_entropy = false;
};

// A secret value in the scanned text.
struct Finding {
  std::size_t rule = 0;  // index into Scanner::rules()
  std::size_t offset = 0;
  std::size_t length = 0;

  std::string_view in(std::string_view text) const { return text.substr(offset, length); }
  bool operator==(const Finding&) const = default;
};

// Why a pattern cannot be used, or nothing when it can.
std::optional<std::string> pattern_problem(std::string_view pattern);

class Scanner;

// A worker's scratch space for scanning; one scan at a time.
class ScanScratch {
 public:
  ~ScanScratch();
  ScanScratch(ScanScratch&&) noexcept;
  ScanScratch& operator=(ScanScratch&&) noexcept;


 private:
  friend class Scanner;
  ScanScratch() = default;
  hs_scratch* scratch_ = nullptr;
  std::vector<unsigned> hits_;  // the rules whose pattern the text may hold
};

class Scanner {
 public:
  // Compiles the built-in and the user's rules and the allow list; the
  // error names the rule or allow entry whose pattern does not compile.
  static std::expected<std::shared_ptr<const Scanner>, std::string> build(const ScannerSettings& settings);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  ScanScratch new_scratch() const;
  // Grows `scratch` to fit this scanner too; it still fits the scanners it
  // fitted before, so scans under an older rule set may go on with it.
  void fit(ScanScratch& scratch) const;
  // The findings in `text`, in order, none overlapping another.
  std::vector<Finding> scan(std::string_view text, ScanScratch& scratch) const;

  const std::vector<Rule>& rules() const { return rules_; }

 private:
  Scanner() = default;
  bool allowed(std::string_view value) const;

  std::vector<Rule> rules_;
  // One pass of every rule finds which may be present; only those run again
  // to place their values exactly, which a text without secrets never needs.
  hs_database* prefilter_ = nullptr;
  std::vector<std::unique_ptr<re2::RE2>> extractors_;
  std::unique_ptr<re2::RE2> image_data_;
  std::vector<std::string> allowed_values_;
  std::vector<std::unique_ptr<re2::RE2>> allowed_patterns_;
};

}  // namespace keelgard::guard
