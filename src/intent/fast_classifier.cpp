#include "intent/fast_classifier.hpp"

#include <array>
#include <string>
#include <string_view>

#include "intent/unicode_lower.hpp"

namespace keelgard::intent {
namespace {

using types::Intent;

struct Rule {
  Intent intent;
  float confidence;
  std::string_view reason;
  std::span<const std::string_view> keywords;
};

// Blanks inside the quotes belong to the keyword: "ls " needs the blank.
constexpr std::string_view kShell[] = {"list the", "show files", "ls ",     "dir ",       "find ",
                                       "grep ",    "count files", "how many", "search for", "look for",
                                       "run ",     "execute ",    "build",    "compile",    "test"};
constexpr std::string_view kMeta[] = {"who are you", "what are you", "about you", "your name", "your capabilities",
                                      "limitations"};
constexpr std::string_view kSimpleCode[] = {"fix ",       "error in",  "syntax",    "regex",   "how do i ",  "what is the ",
                                            "what does",  "help me ",  "one-liner", "shorten", "simplify"};
constexpr std::string_view kDebug[] = {"error",    "exception",   "stack trace", "crash", "bug",
                                       "failed to", "not working", "why is it",   "debug"};
constexpr std::string_view kVision[] = {"screenshot", "image",       "picture",     "photo",
                                        "diagram",    "look at this", "see attached", "see the"};
constexpr std::string_view kReview[] = {"review", "audit", "security", "performance",
                                        "analyze", "check ", "assess",  "evaluate"};
constexpr std::string_view kArchitecture[] = {"design",      "refactor",    "architecture", "improve", "restructure",
                                              "pattern",     "new feature", "implement",    "plan "};
// "find where" and "how does this work" can never decide ("find " and
// "how does" match first); they stay so the lists read as designed.
constexpr std::string_view kExploration[] = {"how does",   "how does this work", "where is", "find where",
                                             "understand", "explain",            "document", "show me the"};

// Order matters: the first rule with a hit decides.
constexpr std::array<Rule, 8> kRules = {{
    {Intent::Shell, 0.8F, "Matched shell-related keywords", kShell},
    {Intent::Meta, 0.9F, "Matched meta-question keywords", kMeta},
    {Intent::SimpleCode, 0.7F, "Matched simple code keywords", kSimpleCode},
    {Intent::Debug, 0.75F, "Matched debug/error keywords", kDebug},
    {Intent::Vision, 0.8F, "Matched vision-related keywords", kVision},
    {Intent::Review, 0.7F, "Matched review/analysis keywords", kReview},
    {Intent::Architecture, 0.7F, "Matched architecture/design keywords", kArchitecture},
    {Intent::Exploration, 0.7F, "Matched exploration/understanding keywords", kExploration},
}};

constexpr float kDefaultConfidence = 0.3F;

}  // namespace

types::IntentClassification FastClassifier::classify_fast(std::span<const types::ChatMessage> messages) {
  const types::ChatMessage* last_user = nullptr;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == types::MessageRole::User) {
      last_user = &*it;
      break;
    }
  }
  // Lower-casing never empties a text, so emptiness is judged on the original.
  if (last_user == nullptr || last_user->content.empty()) {
    return {Intent::Unknown, kDefaultConfidence, "No user message found"};
  }
  // Lower-casing maps character by character and leaves the joining line
  // feeds alone, so lowering the joined text equals joining the lowered parts.
  const std::string text = to_lower_unicode(last_user->content.text_content());
  for (const auto& rule : kRules) {
    for (const auto keyword : rule.keywords) {
      if (text.find(keyword) != std::string::npos) return {rule.intent, rule.confidence, std::string(rule.reason)};
    }
  }
  return {Intent::Unknown, kDefaultConfidence, "No patterns matched, using default"};
}

}  // namespace keelgard::intent
