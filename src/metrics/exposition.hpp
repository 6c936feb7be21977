#pragma once
// Writing the Prometheus text exposition format (version 0.0.4): metric
// families with their HELP and TYPE lines, and samples whose label values
// may be any bytes a client sent.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace keelgard::metrics {

inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

struct Label {
  std::string_view name;
  std::string_view value;
};

// Appends `value` as the text between a label value's quotes. The format
// escapes backslash, quote and line feed; every other control byte is shown
// as the text "\xNN", and bytes that are not UTF-8 as U+FFFD, so any value
// stays on its line and reads back as valid UTF-8.
void append_label_value(std::string& out, std::string_view value);

class ExpositionWriter {
 public:
  explicit ExpositionWriter(std::string& out) : out_(out) {}

  // `type` is "counter", "gauge" or "histogram"; `help` is our own text.
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
  void sample(std::string_view name, std::initializer_list<Label> labels, double value);

 private:
  void begin_sample(std::string_view name, std::initializer_list<Label> labels);
  std::string& out_;
};

}  // namespace keelgard::metrics
