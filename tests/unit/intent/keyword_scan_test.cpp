// The one-pass classifier against the plain reading of its rules: lower-case
// the whole text, then search every keyword of every rule in order. Both must
// agree on every text of a generated corpus built to hit the awkward cases.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "intent/fast_classifier.hpp"
#include "intent/keyword_automaton.hpp"
#include "intent/keyword_rules.hpp"
#include "intent/unicode_lower.hpp"

namespace keelgard::intent {
namespace {

types::Intent reference_intent(std::string_view text) {
  const std::string lowered = to_lower_unicode(text);
  for (const KeywordRule& rule : keyword_rules()) {
    for (const auto keyword : rule.keywords) {
      if (lowered.find(keyword) != std::string::npos) return rule.intent;
    }
  }
  return types::Intent::Unknown;
}

// Pieces a corpus text is built from: every keyword in three casings, bits of
// keywords, characters whose lowercase is ASCII (U+0130, KELVIN SIGN) or that
// grow when lowered, stray and truncated UTF-8, and plain filler.
std::vector<std::string> corpus_pieces() {
  std::vector<std::string> pieces = {" ",          "\n",           "x",          "the ",     "\u0130",
                                     "\u212A",     "\u0130s ",     "\u03A3",     "\u1E9E",   "\xC3",
                                     "\xE2\x82",   "\xFF",         "\xC0\xAF",   "\xED\xA0\x80", "ST\u212A",
                                     "li",         "st the",       "who are",    " you",     "erro",
                                     "r in",       "LS ",          "\xF0\x9F\x98\x80", "\u00C9"};
  for (const KeywordRule& rule : keyword_rules()) {
    for (const auto keyword : rule.keywords) {
      std::string word(keyword);
      pieces.push_back(word);
      std::string upper = word;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      pieces.push_back(upper);
      if (!word.empty()) pieces.push_back(word.substr(0, word.size() / 2 + 1));
      // KELVIN SIGN lowers to an ASCII "k"; U+0130 to "i" plus a combining dot.
      std::string exotic;
      for (const char c : word) exotic += c == 'k' ? "\u212A" : c == 'i' ? "\u0130" : std::string(1, c);
      if (exotic != word) pieces.push_back(exotic);
    }
  }
  return pieces;
}

TEST(KeywordScan, AgreesWithLowerCasingAndSearchingEveryKeyword) {
  const auto pieces = corpus_pieces();
  std::mt19937 random(20261215);  // fixed: the same corpus every run
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  std::size_t matched = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (int k = length(random); k > 0; --k) {
      // Mostly filler, so that many texts match nothing or only late rules.
      const std::size_t i = pick(random);
      text += (random() % 4 == 0 || i < 24) ? pieces[i] : std::string(pieces[i].size(), 'q');
    }
    const auto expected = reference_intent(text);
    if (expected != types::Intent::Unknown) ++matched;
    ASSERT_EQ(types::intent_label(FastClassifier::classify_text(text).intent), types::intent_label(expected))
        << "text: " << testing::PrintToString(text);
  }
  // The corpus reaches both outcomes in number.
  EXPECT_GT(matched, 2000U);
  EXPECT_LT(matched, 18000U);
}

// The scan relies on this: only two characters outside ASCII lower-case into it.
TEST(KeywordScan, OnlyTwoCharactersOutsideAsciiLowerCaseIntoIt) {
  std::vector<char32_t> into_ascii;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (simple_lowercase(cp) < 0x80) into_ascii.push_back(cp);
  }
  EXPECT_EQ(into_ascii, (std::vector<char32_t>{0x130, 0x212A}));
}

TEST(KeywordAutomaton, ReportsTheLowestGroupWithAKeywordAnywhere) {
  constexpr std::string_view kLate[] = {"she", "hers", "ab"};
  constexpr std::string_view kEarly[] = {"he"};
  constexpr std::string_view kNever[] = {"zzz"};
  const std::span<const std::string_view> groups[] = {kNever, kEarly, kLate};
  const KeywordAutomaton automaton(groups);
  struct Case {
    std::string_view text;
    std::size_t group;
  };
  for (const Case c : {Case{"ushers", 1}, Case{"sHE", 1}, Case{"hers", 1}, Case{"shers", 1}, Case{"h e", KeywordAutomaton::kNoGroup}, Case{"cab", 2},
                       Case{"zz z", KeywordAutomaton::kNoGroup}, Case{"zzz", 0}}) {
    auto state = KeywordAutomaton::start();
    std::size_t best = KeywordAutomaton::kNoGroup;
    for (const char ch : c.text) {
      state = automaton.step(state, static_cast<unsigned char>(ch));
      best = std::min(best, automaton.group_at(state));
    }
    EXPECT_EQ(best, c.group) << c.text;
  }
}

}  // namespace
}  // namespace keelgard::intent
