#include "guard/scanner.hpp"

#include <hs/hs.h>
#include <re2/re2.h>

#include <algorithm>
#include <utility>

namespace keelgard::guard {
namespace {

// Where base64 data that no model reads as text begins: a data URI, and the
// "data" member of a base64 image source. It runs to the string's closing
// quote, which base64 never holds.
constexpr std::string_view kImageData =
    R"(data:[a-zA-Z]{1,32}\\?/[a-zA-Z0-9.+-]{1,64};base64,|"data\\?"[ \t]*:[ \t]*\\?"[A-Za-z0-9+/]{64})";

// Random lowercase hex has 4 bits a byte; words and example values stay
// below this.
constexpr double kMinEntropyBits = 3.0;
constexpr std::size_t kMinEntropyLength = 8;

// The prefilter may match more than the pattern (never less): the exact pass
// decides. It reports each rule once, however often it matches.
constexpr unsigned kPrefilterFlags = HS_FLAG_PREFILTER | HS_FLAG_SINGLEMATCH | HS_FLAG_ALLOWEMPTY;

struct Compiled {
  hs_database_t* database = nullptr;
  std::optional<std::size_t> failed_index;  // the pattern that did not compile
  std::string message;
};

Compiled compile(const std::vector<std::string>& patterns) {
  std::vector<const char*> expressions;
  std::vector<unsigned> flags(patterns.size(), kPrefilterFlags);
  std::vector<unsigned> ids;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    expressions.push_back(patterns[i].c_str());
    ids.push_back(static_cast<unsigned>(i));
  }
  Compiled out;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(patterns.size()),
                       HS_MODE_BLOCK, nullptr, &out.database, &error) != HS_SUCCESS) {
    out.database = nullptr;
    out.message = "cannot be compiled";
    if (error) {
      if (error->message) out.message = error->message;
      if (error->expression >= 0) out.failed_index = static_cast<std::size_t>(error->expression);
      hs_free_compile_error(error);
    }
  }
  return out;
}

// Text is bytes here: a pattern's "." is one byte, as Hyperscan sees it.
std::unique_ptr<re2::RE2> exact(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
}

int on_hit(unsigned id, unsigned long long, unsigned long long, unsigned, void* context) {
  static_cast<std::vector<unsigned>*>(context)->push_back(id);
  return 0;
}

bool is_pattern_entry(std::string_view entry) {
  return entry.size() >= 2 && entry.front() == '/' && entry.back() == '/';
}

struct Span {
  std::size_t from;
  std::size_t to;
};

// Calls `found(whole, value)` for each match of `re` in `text`, left to
// right; `value` is the first group when the pattern has one.
template <class Found>
void each_match(const re2::RE2& re, std::string_view text, Found found) {
  const re2::StringPiece input(text.data(), text.size());
  const bool grouped = re.NumberOfCapturingGroups() >= 1;
  re2::StringPiece groups[2];
  std::size_t position = 0;
  while (position <= text.size() &&
         re.Match(input, position, text.size(), re2::RE2::UNANCHORED, groups, grouped ? 2 : 1)) {
    const std::size_t from = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t to = from + groups[0].size();
    const re2::StringPiece value = grouped && groups[1].data() ? groups[1] : groups[0];
    found(Span{from, to}, Span{static_cast<std::size_t>(value.data() - text.data()),
                               static_cast<std::size_t>(value.data() - text.data()) + value.size()});
    position = to > position ? to : position + 1;
  }
}

std::vector<Span> image_data_spans(const re2::RE2& markers, std::string_view text) {
  std::vector<Span> spans;
  each_match(markers, text, [&](Span marker, Span) {
    const auto quote = text.find('"', marker.to);
    spans.push_back({marker.from, quote == std::string_view::npos ? text.size() : quote});
  });
  return spans;
}

bool inside(const std::vector<Span>& spans, std::size_t offset) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const Span& span) { return offset >= span.from && offset < span.to; });
}

}  // namespace

std::optional<std::string> pattern_problem(std::string_view pattern) {
  const auto re = exact(pattern);
  if (!re->ok()) return re->error();
  Compiled compiled = compile({std::string(pattern)});
  if (!compiled.database) return compiled.message;
  hs_free_database(compiled.database);
  return std::nullopt;
}

ScanScratch::~ScanScratch() {
  if (scratch_) hs_free_scratch(scratch_);
}
ScanScratch::ScanScratch(ScanScratch&& other) noexcept
    : scratch_(std::exchange(other.scratch_, nullptr)), hits_(std::move(other.hits_)) {}
ScanScratch& ScanScratch::operator=(ScanScratch&& other) noexcept {
  std::swap(scratch_, other.scratch_);
  std::swap(hits_, other.hits_);
  return *this;
}

Scanner::~Scanner() {
  if (prefilter_) hs_free_database(prefilter_);
}

std::expected<std::shared_ptr<const Scanner>, std::string> Scanner::build(const ScannerSettings& settings) {
  std::shared_ptr<Scanner> scanner(new Scanner());
  std::vector<std::string> patterns;
  for (const BuiltInRule& rule : built_in_rules()) {
    scanner->rules_.push_back(Rule{std::string(rule.name), settings.default_action, rule.needs_entropy});
    patterns.emplace_back(rule.pattern);
  }
  for (const UserRule& rule : settings.rules) {
    if (const auto problem = pattern_problem(rule.pattern))
      return std::unexpected("guard.rules[" + rule.name + "] pattern: " + *problem);
    scanner->rules_.push_back(Rule{rule.name, rule.action, false});
    patterns.push_back(rule.pattern);
  }
  Compiled prefilter = compile(patterns);
  if (!prefilter.database) return std::unexpected("guard rules do not compile: " + prefilter.message);
  scanner->prefilter_ = prefilter.database;
  for (const std::string& pattern : patterns) scanner->extractors_.push_back(exact(pattern));
  scanner->image_data_ = exact(kImageData);

  for (const std::string& entry : settings.allow) {
    if (!is_pattern_entry(entry)) {
      scanner->allowed_values_.push_back(entry);
      continue;
    }
    auto re = exact(entry.substr(1, entry.size() - 2));
    if (!re->ok()) return std::unexpected("guard.allow pattern " + entry + ": " + re->error());
    scanner->allowed_patterns_.push_back(std::move(re));
  }
  return scanner;
}

ScanScratch Scanner::new_scratch() const {
  ScanScratch scratch;
  fit(scratch);
  return scratch;
}

void Scanner::fit(ScanScratch& scratch) const { hs_alloc_scratch(prefilter_, &scratch.scratch_); }

bool Scanner::allowed(std::string_view value) const {
  if (std::find(allowed_values_.begin(), allowed_values_.end(), value) != allowed_values_.end()) return true;
  const re2::StringPiece piece(value.data(), value.size());
  return std::any_of(allowed_patterns_.begin(), allowed_patterns_.end(),
                     [&](const auto& re) { return re2::RE2::FullMatch(piece, *re); });
}

std::vector<Finding> Scanner::scan(std::string_view text, ScanScratch& scratch) const {
  std::vector<Finding> findings;
  auto& hits = scratch.hits_;
  hits.clear();
  if (text.empty()) return findings;
  hs_scan(prefilter_, text.data(), static_cast<unsigned>(text.size()), 0, scratch.scratch_, on_hit, &hits);
  if (hits.empty()) return findings;

  const std::vector<Span> skipped = image_data_spans(*image_data_, text);
  std::vector<Finding> candidates;
  for (const unsigned id : hits) {
    const Rule& rule = rules_[id];
    each_match(*extractors_[id], text, [&](Span, Span value_span) {
      const std::string_view value = text.substr(value_span.from, value_span.to - value_span.from);
      if (value.empty() || inside(skipped, value_span.from)) return;
      if (rule.needs_entropy && (value.size() < kMinEntropyLength || entropy_bits(value) < kMinEntropyBits)) return;
      if (allowed(value)) return;
      candidates.push_back(Finding{id, value_span.from, value.size()});
    });
  }
  // Where two rules found overlapping values (an API key on an env line), the
  // first and longer one stands, then the rule listed first.
  std::sort(candidates.begin(), candidates.end(), [](const Finding& a, const Finding& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    if (a.length != b.length) return a.length > b.length;
    return a.rule < b.rule;
  });
  std::size_t covered = 0;
  for (const Finding& finding : candidates) {
    if (!findings.empty() && finding.offset < covered) continue;
    findings.push_back(finding);
    covered = finding.offset + finding.length;
  }
  return findings;
}

}  // namespace keelgard::guard
