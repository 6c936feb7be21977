/*
 * Holds the classifier's rules as constant data: each pairs an intent with a confidence, a reason
 * and a view of its keyword list. A rule's place in the table is its rank, so a keyword added to
 * an early list takes texts away from the later rules, while order inside a list changes nothing.
 */
#include "intent/keyword_rules.hpp"

#include <array>

namespace keelgard::intent {
namespace {

using types::Intent;

// Blanks inside the quotes belong to the keyword: "ls " needs the blank.
constexpr std::string_view kShell[] = {"list the", "show files", "ls ",     "dir ",       "find ",
                                       "grep ",    "count files", "how many", "search for", "look for",
                                       "run ",     "execute ",    "build",    "compile",    "test"};
constexpr std::string_view kMeta[] = {"who are you", "what are you", "about you", "your name", "your capabilities",
                                      "limitations"};
// "fix the bug" lands here at 0.7, before the debug list with its "bug" is considered.
constexpr std::string_view kSimpleCode[] = {"fix ",       "error in",  "syntax",    "regex",   "how do i ",  "what is the ",
                                            "what does",  "help me ",  "one-liner", "shorten", "simplify"};
// "bug" already hits wherever "debug" does, so both give the same answer.
constexpr std::string_view kDebug[] = {"error",    "exception",   "stack trace", "crash", "bug",
                                       "failed to", "not working", "why is it",   "debug"};
constexpr std::string_view kVision[] = {"screenshot", "image",       "picture",     "photo",
                                        "diagram",    "look at this", "see attached", "see the"};
// The blank in "check " keeps "checkout" from matching, and also a "check" that ends the text.
constexpr std::string_view kReview[] = {"review", "audit", "security", "performance",
                                        "analyze", "check ", "assess",  "evaluate"};
// "explain the design" is decided here, by "design", ahead of the exploration rule.
constexpr std::string_view kArchitecture[] = {"design",      "refactor",    "architecture", "improve", "restructure",
                                              "pattern",     "new feature", "implement",    "plan "};
// "find where" and "how does this work" can never decide ("find " and
// "how does" match first); they stay so the lists read as designed.
constexpr std::string_view kExploration[] = {"how does",   "how does this work", "where is", "find where",
                                             "understand", "explain",            "document", "show me the"};

// Order matters: the first rule with a hit decides.
constexpr std::array<KeywordRule, 8> kRules = {{
    {Intent::Shell, 0.8F, "Matched shell-related keywords", kShell},
    {Intent::Meta, 0.9F, "Matched meta-question keywords", kMeta},
    {Intent::SimpleCode, 0.7F, "Matched simple code keywords", kSimpleCode},
    {Intent::Debug, 0.75F, "Matched debug/error keywords", kDebug},
    {Intent::Vision, 0.8F, "Matched vision-related keywords", kVision},
    {Intent::Review, 0.7F, "Matched review/analysis keywords", kReview},
    {Intent::Architecture, 0.7F, "Matched architecture/design keywords", kArchitecture},
    {Intent::Exploration, 0.7F, "Matched exploration/understanding keywords", kExploration},
}};

}  // namespace

// The span views a constant of static storage, so callers may keep it for the whole run.
std::span<const KeywordRule> keyword_rules() { return kRules; }

}  // namespace keelgard::intent
