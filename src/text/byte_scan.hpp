#pragma once
// Looking at sixteen bytes at a time for the few byte values that JSON
// strings care about. Chat text has an escape every few dozen bytes: finding
// the next one with one compare per block, instead of byte by byte, is where
// reading and writing large bodies spend their time.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keelgard::text {

inline constexpr std::size_t kScanBlock = 16;

// Bit i set when block[i] is a backslash.
inline std::uint32_t backslash_mask(const char* block) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
#else
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kScanBlock; ++i) mask |= static_cast<std::uint32_t>(block[i] == '\\') << i;
  return mask;
#endif
}

#if defined(__SSE2__)
// 0xFF in each lane whose byte must be escaped inside a JSON string: a
// control byte, a quote or a backslash.
inline __m128i json_escape_lanes(const char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  // Unsigned "below 0x20": the minimum with 0x1F equals the byte exactly then.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  return _mm_or_si128(control, _mm_or_si128(quote, backslash));
}
#endif

inline bool must_escape_in_json(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || c == '"' || c == '\\';
}

// Bit i set when block[i] must be escaped inside a JSON string: a control
// byte, a quote or a backslash.
inline std::uint32_t json_escape_mask(const char* block) {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8(json_escape_lanes(block)));
#else
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kScanBlock; ++i) mask |= static_cast<std::uint32_t>(must_escape_in_json(block[i])) << i;
  return mask;
#endif
}

// Offset of the first byte in data[from, size) that must be escaped inside a
// JSON string, or `size`. The first block is looked at alone, since keys and
// short values end in it; longer runs of plain text go by four blocks at a
// time with one test, which is what a long string's end costs to find.
inline std::size_t find_json_escape(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
  if (i + kScanBlock <= size) {
    if (const std::uint32_t mask = json_escape_mask(data + i); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += kScanBlock;
  }
#if defined(__SSE2__)
  for (; i + 4 * kScanBlock <= size; i += 4 * kScanBlock) {
    const __m128i any = _mm_or_si128(_mm_or_si128(json_escape_lanes(data + i), json_escape_lanes(data + i + kScanBlock)),
                                     _mm_or_si128(json_escape_lanes(data + i + 2 * kScanBlock), json_escape_lanes(data + i + 3 * kScanBlock)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  for (; i + kScanBlock <= size; i += kScanBlock) {
    if (const std::uint32_t mask = json_escape_mask(data + i); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  while (i < size && !must_escape_in_json(data[i])) ++i;
  return i;
}

// Offset of the first byte in data[from, size) above 0x7F, or `size`: runs
// of plain ASCII, the bulk of prompts and code, go by four blocks at a time.
inline std::size_t find_non_ascii(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
#if defined(__SSE2__)
  const auto block = [data](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
  for (; i + 4 * kScanBlock <= size; i += 4 * kScanBlock) {
    const __m128i any = _mm_or_si128(_mm_or_si128(block(i), block(i + kScanBlock)),
                                     _mm_or_si128(block(i + 2 * kScanBlock), block(i + 3 * kScanBlock)));
    if (_mm_movemask_epi8(any) != 0) break;  // the top bit of each byte
  }
  for (; i + kScanBlock <= size; i += kScanBlock) {
    if (const int mask = _mm_movemask_epi8(block(i)); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

inline void copy_block(char* to, const char* from) { std::memcpy(to, from, kScanBlock); }

}  // namespace keelgard::text
