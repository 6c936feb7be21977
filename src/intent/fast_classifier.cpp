#include "intent/fast_classifier.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "intent/keyword_automaton.hpp"
#include "intent/keyword_rules.hpp"

namespace keelgard::intent {
namespace {

using types::Intent;

constexpr float kDefaultConfidence = 0.3F;

// Built on first use from the rules, one group per rule in rule order.
const KeywordAutomaton& rule_automaton() {
  static const KeywordAutomaton automaton = [] {
    std::vector<std::span<const std::string_view>> groups;
    for (const KeywordRule& rule : keyword_rules()) groups.push_back(rule.keywords);
    return KeywordAutomaton(groups);
  }();
  return automaton;
}

// Reads texts as if they were lower-cased by to_lower_unicode and joined with
// line feeds, without building that text: one pass, remembering the first
// rule that matched. Keywords are ASCII, and outside ASCII only two
// characters lower-case into it: U+0130 (to "i" and a combining dot) and
// KELVIN SIGN (to "k"). Every other byte at or above 0x80 stays outside ASCII
// after lowering, whether it belongs to a character or is a stray byte, and
// any run of such bytes reads like one: it matches no keyword character.
class RuleScan {
 public:
  void feed(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end && best_ != 0) {
      const unsigned char byte = *p;
      if (byte == 0xC4 && end - p >= 2 && p[1] == 0xB0) {  // U+0130
        step('i');
        step(0x80);
        p += 2;
      } else if (byte == 0xE2 && end - p >= 3 && p[1] == 0x84 && p[2] == 0xAA) {  // U+212A
        step('k');
        p += 3;
      } else {
        step(byte);
        ++p;
      }
    }
  }
  void feed_separator() { step('\n'); }
  std::size_t best() const { return best_; }

 private:
  void step(unsigned char lowered) {
    state_ = automaton_.step(state_, lowered);
    best_ = std::min(best_, automaton_.group_at(state_));
  }

  const KeywordAutomaton& automaton_ = rule_automaton();
  KeywordAutomaton::State state_ = KeywordAutomaton::start();
  std::size_t best_ = KeywordAutomaton::kNoGroup;
};

types::IntentClassification classification_of(const RuleScan& scan) {
  if (scan.best() == KeywordAutomaton::kNoGroup) {
    return {Intent::Unknown, kDefaultConfidence, "No patterns matched, using default"};
  }
  const KeywordRule& rule = keyword_rules()[scan.best()];
  return {rule.intent, rule.confidence, std::string(rule.reason)};
}

}  // namespace

types::IntentClassification FastClassifier::classify_text(std::string_view text) {
  RuleScan scan;
  scan.feed(text);
  return classification_of(scan);
}

types::IntentClassification FastClassifier::classify_parts(std::span<const std::string_view> parts) {
  RuleScan scan;
  bool first = true;
  for (const std::string_view part : parts) {
    if (!first) scan.feed_separator();
    scan.feed(part);
    first = false;
  }
  return classification_of(scan);
}

types::IntentClassification FastClassifier::no_user_text() {
  return {Intent::Unknown, kDefaultConfidence, "No user message found"};
}

}  // namespace keelgard::intent
