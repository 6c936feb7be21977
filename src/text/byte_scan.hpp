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

// Bit i set when block[i] must be escaped inside a JSON string: a control
// byte, a quote or a backslash.
inline std::uint32_t json_escape_mask(const char* block) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  // Unsigned "below 0x20": the minimum with 0x1F equals the byte exactly then.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
#else
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kScanBlock; ++i) {
    const auto c = static_cast<unsigned char>(block[i]);
    mask |= static_cast<std::uint32_t>(c < 0x20 || c == '"' || c == '\\') << i;
  }
  return mask;
#endif
}

inline void copy_block(char* to, const char* from) { std::memcpy(to, from, kScanBlock); }

}  // namespace keelgard::text
