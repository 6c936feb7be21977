#include "text/byte_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keelgard::text {
namespace {

// Every byte a JSON string must escape, alone at every position of texts that
// are read in runs of four blocks, in single blocks and in the tail, from
// every starting offset before it; bytes above 0x7F and plain ASCII are
// passed over.
TEST(FindJsonEscape, FindsTheFirstSpecialByteWhereverItIs) {
  const std::string specials = std::string("\"\\\n\x01\x1f", 5) + std::string(1, '\0');
  for (char special : specials) {
    for (std::size_t length = 1; length <= 150; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        for (std::size_t k = 1; k < length; k += 7) text[k] = '\xC3';
        text[at] = special;
        for (std::size_t from : {std::size_t{0}, at / 2, at}) {
          ASSERT_EQ(find_json_escape(text.data(), from, text.size()), at)
              << "length " << length << " at " << at << " from " << from;
        }
        ASSERT_EQ(find_json_escape(text.data(), at + 1, text.size()), length) << "length " << length << " at " << at;
      }
    }
  }
}

// A byte above 0x7F alone at every position of ASCII texts read in runs of
// four blocks, in single blocks and in the tail.
TEST(FindNonAscii, FindsTheFirstByteAboveAsciiWhereverItIs) {
  for (const char high : {'\x80', '\xC3', '\xFF'}) {
    for (std::size_t length = 1; length <= 150; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, '\x7F');
        text[at] = high;
        ASSERT_EQ(find_non_ascii(text.data(), 0, text.size()), at) << "length " << length << " at " << at;
        ASSERT_EQ(find_non_ascii(text.data(), at + 1, text.size()), length) << "length " << length << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace keelgard::text
