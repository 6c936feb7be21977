/*
 * Compiles groups of keywords into one flat table that a scan walks a character at a time. The
 * constructor numbers the characters in use, grows a trie over them, then fills the missing edges
 * breadth first, so a scan never has to back up. The numbering must be complete before the trie
 * starts, because the alphabet size is the width of its rows.
 */
#include "intent/keyword_automaton.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace keelgard::intent {

KeywordAutomaton::KeywordAutomaton(std::span<const std::span<const std::string_view>> groups)
    : character_class_(256, 0) {
  for (const auto group : groups) {
    for (const std::string_view keyword : group) {
      for (const char c : keyword) {
        auto& cls = character_class_[static_cast<unsigned char>(c)];
        // Class numbers run from 1 in order of first use: the keywords "ab" and "b" alone give a
        // class 1, b class 2 and an alphabet of 3.
        if (cls == 0) cls = static_cast<std::uint8_t>(alphabet_size_++);
      }
    }
  }
  // Upper-case ASCII reads as its lower-case letter, so callers lower only
  // what lies outside ASCII.
  for (unsigned char c = 'A'; c <= 'Z'; ++c) character_class_[c] = character_class_[c + 32];

  // The trie: -1 marks a missing edge until the links below fill it.
  constexpr int kMissing = -1;
  std::vector<int> edges(alphabet_size_, kMissing);
  std::vector<std::size_t> groups_of_state(1, kNoGroup);  // per trie state
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::string_view keyword : groups[g]) {
      std::size_t state = 0;
      for (const char c : keyword) {
        const std::size_t slot = state * alphabet_size_ + character_class_[static_cast<unsigned char>(c)];
        if (edges[slot] == kMissing) {
          // The new state takes the next free number and its row is appended below; slot is an
          // index, so it survives the resize.
          edges[slot] = static_cast<int>(groups_of_state.size());
          groups_of_state.push_back(kNoGroup);
          edges.resize(edges.size() + alphabet_size_, kMissing);
        }
        state = static_cast<std::size_t>(edges[slot]);
      }
      groups_of_state[state] = std::min(groups_of_state[state], g);
    }
  }
  const std::size_t row = alphabet_size_ + 1;
  // Row offsets must fit State, and group numbers must stay below kNoGroup to remain distinct from
  // it.
  if (groups_of_state.size() * row > std::numeric_limits<State>::max() || groups.size() >= kNoGroup) {
    throw std::length_error("too many keywords for the classifier's automaton");
  }

  // Breadth first: every state inherits the groups of its longest proper
  // suffix state, and a missing edge follows that suffix's edge.
  std::vector<std::size_t> suffix(groups_of_state.size(), 0);
  std::deque<std::size_t> queue;
  // States one character deep keep suffix 0; if the root went through the loop below, they would
  // become their own suffix.
  for (std::size_t c = 0; c < alphabet_size_; ++c) {
    if (edges[c] == kMissing) {
      edges[c] = 0;
    } else {
      queue.push_back(static_cast<std::size_t>(edges[c]));
    }
  }
  while (!queue.empty()) {
    const std::size_t state = queue.front();
    queue.pop_front();
    // The suffix is the root or left the queue earlier, so its group and row are final. With "abc"
    // in group 1 and "bc" in group 0, the state for "abc" takes group 0 here.
    groups_of_state[state] = std::min(groups_of_state[state], groups_of_state[suffix[state]]);
    for (std::size_t c = 0; c < alphabet_size_; ++c) {
      const std::size_t slot = state * alphabet_size_ + c;
      const std::size_t via_suffix = static_cast<std::size_t>(edges[suffix[state] * alphabet_size_ + c]);
      if (edges[slot] == kMissing) {
        edges[slot] = static_cast<int>(via_suffix);
      } else {
        suffix[static_cast<std::size_t>(edges[slot])] = via_suffix;
        queue.push_back(static_cast<std::size_t>(edges[slot]));
      }
    }
  }
  table_.resize(groups_of_state.size() * row);
  for (std::size_t state = 0; state < groups_of_state.size(); ++state) {
    for (std::size_t c = 0; c < alphabet_size_; ++c) {
      table_[state * row + c] = static_cast<State>(static_cast<std::size_t>(edges[state * alphabet_size_ + c]) * row);
    }
    table_[state * row + alphabet_size_] = static_cast<State>(groups_of_state[state]);
  }
}

}  // namespace keelgard::intent
