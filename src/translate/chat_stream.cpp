/*
 * Cuts an incoming byte stream into lines and hands the payload of the data lines to a writer,
 * whose events it gathers and returns. `feed` takes the pieces in order of arrival and carries an
 * unfinished tail over in `partial_line_`; then either `finish` or `fail` ends the answer. Events
 * gathered before a refused line wait in `unsent_`, since the refusal itself returns only a
 * reason. Once `done_` is set, later lines are dropped.
 */
#include "translate/chat_stream.hpp"

#include <utility>

namespace keelgard::translate {
namespace {

Untranslatable not_an_event_stream() { return Untranslatable{"chat stream: the answer is not an event stream"}; }

}  // namespace

ChatStreamTranslation::ChatStreamTranslation(std::vector<ChatTool> tools) : writer_(std::move(tools)) {}

// A server that ignored "stream" answers with one JSON body; its first byte
// says so, long before its end would.
std::expected<void, Untranslatable> ChatStreamTranslation::check_start(std::string_view bytes) {
  // The test ends with the first visible byte; a piece of only white space leaves the question
  // open for the next one.
  if (started_) return {};
  const auto first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  started_ = true;
  if (bytes[first] == '{' || bytes[first] == '[') {
    return std::unexpected(Untranslatable{"chat stream: the answer is one JSON body, not an event stream"});
  }
  return {};
}

std::expected<std::string, Untranslatable> ChatStreamTranslation::feed(std::string_view bytes) {
  if (auto checked = check_start(bytes); !checked) return std::unexpected(std::move(checked.error()));
  std::string out;
  std::size_t line_start = 0;
  for (std::size_t line_end = bytes.find('\n'); line_end != std::string_view::npos;
       line_end = bytes.find('\n', line_start)) {
    const std::string_view piece = bytes.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // Only a line that began in an earlier piece is assembled; the others
    // are read where they lie.
    std::expected<void, Untranslatable> read;
    if (partial_line_.empty()) {
      read = on_line(piece, out);
    } else {
      // The pieces "data: [DO" and "NE]\n" meet here as one line. The buffer is cleared only after
      // `on_line`, which reads it through a view.
      partial_line_.append(piece);
      read = on_line(partial_line_, out);
      partial_line_.clear();
    }
    if (!read) {
      unsent_ = std::move(out);  // the events of the lines before stay the client's
      return std::unexpected(std::move(read.error()));
    }
  }
  const std::string_view rest = bytes.substr(line_start);
  // Tested before the append, so the held tail never grows past the limit, however many pieces it
  // comes in.
  if (partial_line_.size() + rest.size() > kMaxLine) {
    return std::unexpected(Untranslatable{"chat stream: a line longer than " + std::to_string(kMaxLine) + " bytes"});
  }
  partial_line_.append(rest);
  return out;
}

std::expected<std::string, Untranslatable> ChatStreamTranslation::finish() {
  std::string out;
  if (!partial_line_.empty()) {
    // A last line without a newline still counts: "data: [DONE]" sets `done_` here, and its
    // closing events are returned just below.
    auto read = on_line(partial_line_, out);
    partial_line_.clear();
    if (!read) {
      unsent_ = std::move(out);
      return std::unexpected(std::move(read.error()));
    }
  }
  if (done_) return out;
  // Without "[DONE]" only an answer that said why it finished is whole.
  if (!saw_data_) return std::unexpected(not_an_event_stream());
  if (!writer_.finish_reason_seen()) {
    return std::unexpected(Untranslatable{"chat stream: it ended without [DONE] or a finish reason"});
  }
  done_ = true;
  out += writer_.on_end();
  return out;
}

std::string ChatStreamTranslation::fail(std::string_view reason) {
  done_ = true;
  // Held-back events go out ahead of the failure events, which keeps the sequence numbers in
  // order.
  std::string out = std::move(unsent_);
  out += writer_.on_failure("The local model's answer could not be read (" + std::string(reason) + ")");
  return out;
}

std::expected<void, Untranslatable> ChatStreamTranslation::on_line(std::string_view line, std::string& out) {
  constexpr std::string_view kData = "data:";
  if (done_ || !line.starts_with(kData)) return {};
  saw_data_ = true;
  line.remove_prefix(kData.size());
  // With CRLF line ends the "\r" is still on the line and would keep "[DONE]" from matching. Only
  // one space after the colon is framing.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with(' ')) line.remove_prefix(1);
  if (line == "[DONE]") {
    done_ = true;
    out += writer_.on_end();
    return {};
  }
  auto events = writer_.on_chunk(line);
  if (!events) return std::unexpected(std::move(events.error()));
  out += *events;
  return {};
}

}  // namespace keelgard::translate
