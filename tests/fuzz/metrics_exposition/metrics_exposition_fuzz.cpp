// Model names come from clients, so any bytes reach the metrics' labels. The
// fuzzer picks the names (the input cut at zero bytes, the first name being
// the configured one); every request under them goes through the metrics and
// the whole exposition is read back with the format's own grammar: each line
// a comment or `name{label="value",...} number`, every value read back as
// valid UTF-8 without control bytes but line feeds, the plain names exactly
// as sent, and never more model labels than the bound.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_check.hpp"
#include "metrics/metrics.hpp"
#include "text/utf8.hpp"

namespace {

namespace metrics = keelgard::metrics;
using keelgard::fuzz::check;
using keelgard::fuzz::fail;

bool is_name_char(char c, bool first) {
  return c == '_' || c == ':' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// Reads `name{labels} value` and collects the model values read back.
void read_sample(std::string_view line, std::set<std::string>& models) {
  std::size_t i = 0;
  check(i < line.size() && is_name_char(line[i], true), "sample starts with a metric name", line);
  while (i < line.size() && is_name_char(line[i], false)) ++i;
  if (i < line.size() && line[i] == '{') {
    ++i;
    for (;;) {
      const std::size_t name_start = i;
      while (i < line.size() && is_name_char(line[i], i == name_start)) ++i;
      const std::string_view label = line.substr(name_start, i - name_start);
      check(!label.empty() && i + 1 < line.size() && line[i] == '=' && line[i + 1] == '"', "label name=\"", line);
      i += 2;
      std::string value;
      for (;;) {
        check(i < line.size(), "label value closed", line);
        const char c = line[i++];
        if (c == '"') break;
        if (c == '\\') {
          check(i < line.size(), "escape complete", line);
          const char e = line[i++];
          if (e == 'n') value += '\n';
          else if (e == '\\' || e == '"') value += e;
          else fail("only \\\\, \\\" and \\n escapes", line);
        } else {
          value += c;
        }
      }
      check(keelgard::text::is_valid_utf8(value), "label value is UTF-8", value);
      for (const char c : value)
        check(c == '\n' || !(static_cast<unsigned char>(c) < 0x20 || c == 0x7F), "no raw control byte", value);
      if (label == "model") models.insert(value);
      check(i < line.size(), "labels closed", line);
      if (line[i] == ',') {
        ++i;
        continue;
      }
      check(line[i] == '}', "labels closed by }", line);
      ++i;
      break;
    }
  }
  check(i < line.size() && line[i] == ' ', "blank before the value", line);
  const std::string_view number = line.substr(i + 1);
  check(!number.empty() && number.find_first_not_of("0123456789.e+-Inf") == std::string_view::npos,
        "value is a number", line);
}

bool shown_as_sent(std::string_view name) {
  if (!keelgard::text::is_valid_utf8(name)) return false;
  for (const char c : name)
    if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= input.size();) {
    const auto end = std::min(input.find('\0', start), input.size());
    names.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  metrics::Metrics registry({std::string(names.front())});
  for (std::size_t i = 0; i < names.size(); ++i) {
    metrics::RequestLabels labels{static_cast<metrics::DialectLabel>(i % 4), static_cast<metrics::RouteLabel>(i % 6),
                                  registry.model_slot(names[i])};
    registry.record_request(labels, static_cast<unsigned>(100 + i * 37 % 500));
    registry.record_tokens(labels, metrics::TokenType::input, i + 1);
  }

  const std::string text = registry.exposition();
  check(!text.empty() && text.back() == '\n', "exposition ends with a line feed");
  std::set<std::string> models;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    const std::string_view line(text.data() + start, end - start);
    if (!line.starts_with("# ")) read_sample(line, models);
    start = end + 1;
  }
  check(models.size() <= metrics::ModelLabels::kMaxUnconfigured + 2, "model labels stay bounded");
  for (const auto name : names)
    if (shown_as_sent(name) && name != "other" && registry.model_slot(name) != registry.model_labels().other_slot())
      check(models.count(std::string(name)) == 1, "a plain name reads back as sent", name);
  return 0;
}
