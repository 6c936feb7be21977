/*
 * Checks the text written for a metrics scrape: how label values are escaped, and how family
 * headers and samples are appended to one string, a line each.
 */
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keelgard::metrics {
namespace {

std::string label_value(std::string_view value) {
  std::string out;
  append_label_value(out, value);
  return out;
}

struct EscapeCase {
  std::string_view value;
  std::string_view written;
};

TEST(AppendLabelValue, EscapesWhatTheFormatEscapesAndShowsOtherControlBytes) {
  // A tab has no escape of its own in the format, so it is shown as \x09 with that backslash
  // escaped, which makes \\x09. The value with a NUL gives its length, because a plain literal
  // would end there.
  const EscapeCase cases[] = {
      {"gpt-4o", "gpt-4o"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"tab\there", "tab\\\\x09here"},
      {"cr\rbell\a", "cr\\\\x0dbell\\\\x07"},
      {std::string_view("nul\0end", 7), "nul\\\\x00end"},
      {"del\x7f", "del\\\\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},   // UTF-8 stays as it is
      {"bad\xff\xfe!", "bad\xEF\xBF\xBD\xEF\xBF\xBD!"},            // not UTF-8: one U+FFFD a byte
      {"cut\xe2\x9c", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(label_value(c.value), c.written) << c.value;
}

TEST(ExpositionWriter, WritesFamiliesAndSamplesLineByLine) {
  std::string out;
  ExpositionWriter writer(out);
  writer.family("keelgard_x_total", "counter", "Things.");
  // The largest 64-bit count must come out digit by digit, which a double could not hold. Without
  // labels the braces are left out.
  writer.sample("keelgard_x_total", {{"a", "1"}, {"b", "q\""}}, std::uint64_t{18446744073709551615ULL});
  writer.sample("keelgard_y", {}, 0.25);
  writer.sample("keelgard_z", {}, 3.0);
  EXPECT_EQ(out,
            "# HELP keelgard_x_total Things.\n"
            "# TYPE keelgard_x_total counter\n"
            "keelgard_x_total{a=\"1\",b=\"q\\\"\"} 18446744073709551615\n"
            "keelgard_y 0.25\n"
            "keelgard_z 3\n");
}

}  // namespace
}  // namespace keelgard::metrics
