#pragma once
// The credentials the guard knows without being told: formats that their
// issuers made public and distinctive, each under a stable name that log
// lines, placeholders and /stats use.

#include <span>
#include <string_view>

namespace keelgard::guard {

struct BuiltInRule {
  std::string_view name;
  // The pattern's first group, when it has one, is the secret itself: a
  // rule may need the text around a value (a key name, a URL's user) to
  // recognise it, but only the value is replaced.
  std::string_view pattern;
  // The value must look random (an env file's "PASSWORD=changeme" is an
  // example, not a secret).
  bool needs_entropy = false;
};

std::span<const BuiltInRule> built_in_rules();

// Shannon entropy of the value's bytes, in bits per byte.
double entropy_bits(std::string_view value);

}  // namespace keelgard::guard
