#include "translate/chat_stream.hpp"

#include <utility>

namespace keelgard::translate {

ChatStreamTranslation::ChatStreamTranslation(std::vector<ChatTool> tools) : writer_(std::move(tools)) {}

std::expected<std::string, Untranslatable> ChatStreamTranslation::feed(std::string_view bytes) {
  std::string out;
  std::size_t line_start = 0;
  for (std::size_t line_end = bytes.find('\n'); line_end != std::string_view::npos;
       line_end = bytes.find('\n', line_start)) {
    const std::string_view piece = bytes.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // Only a line that began in an earlier piece is assembled; the others
    // are read where they lie.
    if (partial_line_.empty()) {
      on_line(piece, out);
    } else {
      partial_line_.append(piece);
      on_line(partial_line_, out);
      partial_line_.clear();
    }
  }
  const std::string_view rest = bytes.substr(line_start);
  if (partial_line_.size() + rest.size() > kMaxLine) {
    return std::unexpected(Untranslatable{"chat stream: a line longer than " + std::to_string(kMaxLine) + " bytes"});
  }
  partial_line_.append(rest);
  return out;
}

std::string ChatStreamTranslation::finish() {
  std::string out;
  if (!partial_line_.empty()) {
    on_line(partial_line_, out);
    partial_line_.clear();
  }
  if (!done_) {
    done_ = true;
    out += writer_.on_end();
  }
  return out;
}

void ChatStreamTranslation::on_line(std::string_view line, std::string& out) {
  constexpr std::string_view kData = "data:";
  if (done_ || !line.starts_with(kData)) return;
  line.remove_prefix(kData.size());
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with(' ')) line.remove_prefix(1);
  if (line == "[DONE]") {
    done_ = true;
    out += writer_.on_end();
    return;
  }
  out += writer_.on_chunk(line);
}

}  // namespace keelgard::translate
