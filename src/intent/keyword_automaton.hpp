#pragma once
// Finds, in one pass over a text, the first group of ASCII keywords that has
// a keyword anywhere in it: an Aho-Corasick automaton compiled into a dense
// transition table over the keywords' own characters. Built once; reading it
// is free of allocation and safe from any thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace keelgard::intent {

class KeywordAutomaton {
 public:
  using State = std::uint16_t;
  static constexpr std::size_t kNoGroup = std::numeric_limits<std::uint8_t>::max();

  // `groups[g]` holds the keywords of group g, lower-case ASCII; a text's
  // answer is the lowest g with a keyword in it.
  explicit KeywordAutomaton(std::span<const std::span<const std::string_view>> groups);

  static constexpr State start() { return 0; }
  // Moves on by one character already lower-cased; any byte outside ASCII
  // stands for a character that no keyword holds.
  State step(State state, unsigned char lowered) const { return table_[state + character_class_[lowered]]; }
  // The lowest group with a keyword ending at `state` (kNoGroup when none).
  std::size_t group_at(State state) const { return table_[state + alphabet_size_]; }

 private:
  // A state is the offset of its row in `table_`, so a step is one load and
  // one add: the row holds the next state for each character class, then the
  // state's group.
  std::size_t alphabet_size_ = 1;              // class 0: every character no keyword holds
  std::vector<std::uint8_t> character_class_;  // 256 entries
  std::vector<State> table_;
};

}  // namespace keelgard::intent
