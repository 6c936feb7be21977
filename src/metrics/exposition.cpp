/*
 * Builds the exposition by appending to one string that the caller owns and must keep alive.
 * sample() writes a line through begin_sample and append_number, and family() writes the lines
 * that announce a metric. Nothing here groups or reorders, so the caller must write a family
 * before its samples. Only label values are escaped; names, types and help text are copied as
 * given and must hold no line feed.
 */
#include "metrics/exposition.hpp"

#include <charconv>
#include <cmath>

#include "text/utf8.hpp"

namespace keelgard::metrics {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// NaN and the infinities are spelled out because to_chars would write "nan" and "inf". Other
// values get the shortest text that reads back as the same double.
void append_number(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Writes two backslashes, since the format reads a doubled one as a single backslash: byte 0x1F
// goes out as \\x1f and reads back as \x1f.
void append_escaped_byte(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

}  // namespace

void append_label_value(std::string& out, std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x80) {
      if (byte == '\\') {
        out += "\\\\";
      } else if (byte == '"') {
        out += "\\\"";
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte < 0x20 || byte == 0x7F) {
        append_escaped_byte(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    if (const std::size_t length = text::utf8_sequence_length(value, i); length > 0) {
      out.append(value.substr(i, length));
      i += length;
      continue;
    }
    // A byte that starts no well-formed sequence.
    out += "\xEF\xBF\xBD";
    ++i;
  }
}

void ExpositionWriter::family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  out_ += help;
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

// Without labels the braces are left out too; the closing space separates the value that sample()
// appends.
void ExpositionWriter::begin_sample(std::string_view name, std::initializer_list<Label> labels) {
  out_ += name;
  if (labels.size() != 0) {
    out_ += '{';
    bool first = true;
    for (const Label& label : labels) {
      if (!first) out_ += ',';
      first = false;
      out_ += label.name;
      out_ += "=\"";
      append_label_value(out_, label.value);
      out_ += '"';
    }
    out_ += '}';
  }
  out_ += ' ';
}

void ExpositionWriter::sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
  begin_sample(name, labels);
  append_number(out_, value);
  out_ += '\n';
}

void ExpositionWriter::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  begin_sample(name, labels);
  append_number(out_, value);
  out_ += '\n';
}

}  // namespace keelgard::metrics
