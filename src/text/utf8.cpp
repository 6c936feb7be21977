/*
 * Reads, writes and repairs UTF-8 around one strict decoder. decode_utf8 decides what is well
 * formed; the length query, the validity test and the lossy copy build on its answer, where 0
 * means ill formed. The lossy copy asks invalid_prefix_length how far to skip only after such a 0.
 */
#include "text/utf8.hpp"

#include "text/byte_scan.hpp"

namespace keelgard::text {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the longest start of a well-formed sequence at `i` that the input
// cuts short or spoils (at least 1).
std::size_t invalid_prefix_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t expected = 0;
  // Bounds for the second byte alone. Leads E0, ED, F0 and F4 narrow them to shut out overlong
  // forms, surrogates and values beyond U+10FFFF, so in E0 80 80 the first piece is one byte, as
  // 80 lies below A0.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  // Stops at the first unfit byte and leaves it for the next round: in E2 82 41 the length is 2,
  // and 41 is still read as a letter.
  while (length < expected && i + length < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i + length]);
    const bool in_range = length == 1 ? byte >= low && byte <= high : is_continuation(byte);
    if (!in_range) break;
    ++length;
  }
  return length;
}

}  // namespace

// The index must be below text.size(), as the lead byte is read unchecked. code_point keeps its
// old value when 0 comes back.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& code_point) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  // Smallest value that needs this length: E0 80 80 decodes to 0, below 0x800, and is refused as
  // overlong.
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(byte)) return 0;
    cp = (cp << 6) | (byte & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  code_point = cp;
  return length;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  char32_t ignored = 0;
  return decode_utf8(text, i, ignored);
}

bool is_valid_utf8(std::string_view text) {
  // The scan skips ASCII runs, so the decoder is asked only at bytes of 0x80 or more.
  for (std::size_t i = find_non_ascii(text.data(), 0, text.size()); i < text.size();
       i = find_non_ascii(text.data(), i, text.size())) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

char* encode_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[4];
  out.append(bytes, encode_utf8(code_point, bytes));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length > 0) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      append_utf8(text, kReplacementCharacter);
      // At least 1, so the loop moves on even at a stray byte.
      i += invalid_prefix_length(bytes, i);
    }
  }
  return text;
}

}  // namespace keelgard::text
