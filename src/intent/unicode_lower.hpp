#pragma once
// Unicode lower-casing of UTF-8 text, for keyword matching.

#include <cstddef>
#include <string>
#include <string_view>

namespace keelgard::intent {

// Lower-cases every character of `text` by the Unicode lowercase mapping
// (Unicode 14.0, all scripts): the simple one-to-one mappings, plus the one
// unconditional one-to-many mapping (U+0130 to "i" and U+0307). Context rules
// (final sigma) are not applied: capital sigma always becomes U+03C3. Bytes
// that are not valid UTF-8 are copied unchanged.
std::string to_lower_unicode(std::string_view text);

// The one character whose lowercase mapping is two code points: "i" and
// U+0307 COMBINING DOT ABOVE.
inline constexpr char32_t kCapitalIWithDotAbove = 0x130;

// The lowercase mapping of one code point (itself when it has none); U+0130
// gives "i", its full mapping adds U+0307.
char32_t simple_lowercase(char32_t cp);

}  // namespace keelgard::intent
