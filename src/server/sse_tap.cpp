/*
 * Relays a wrapped body stream item by item and picks the token usage out of the bytes as they
 * pass. The reader pulls with next(), which hands each chunk to observe(); that cuts it into
 * lines, keeping an unfinished tail in line_buffer_ for the next chunk, and handle_line() passes
 * any usage found to the shared statistics and the meter. An error or an empty item ends the
 * stream: it is logged and the meter is finished.
 */
#include "server/sse_tap.hpp"

#include <utility>

#include "log/log.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {
// The clock starts here, so the elapsed time in the log includes the wait for the first chunk.
SseTapStream::SseTapStream(std::unique_ptr<http::BodyStream> inner, std::shared_ptr<Guarded<Stats>> stats,
                           std::string model, bool is_local, std::unique_ptr<dialects::StreamUsageFinder> usage,
                           metrics::RequestMeter meter)
    : inner_(std::move(inner)),
      stats_(std::move(stats)),
      model_(std::move(model)),
      is_local_(is_local),
      started_(std::chrono::steady_clock::now()),
      usage_(usage ? std::move(usage) : std::make_unique<dialects::chat::ChatStreamUsage>()),
      meter_(std::move(meter)) {}

boost::asio::awaitable<http::BodyChunk> SseTapStream::next() {
  http::BodyChunk item = co_await inner_->next();
  // A client that went away ends this wait with an exception, which passes
  // through untouched: nothing is logged or counted for it.
  if (!item) {
    report_failure(item.error());
    meter_.finish();
  } else if (!item->has_value()) {
    report_complete();
    meter_.finish();
  } else {
    meter_.sent((**item).size());
    // Must run before the item is moved out below, since it reads the chunk's own bytes through a
    // view.
    observe(**item);
  }
  co_return std::move(item);
}

// With the chunks "da" and "ta: 1\nda", the first is carried whole; the second completes "data:
// 1", which is handled, and leaves "da" carried.
void SseTapStream::observe(std::string_view chunk) {
  bytes_seen_ += chunk.size();
  auto line_end = chunk.find('\n');
  if (line_end == std::string_view::npos) {
    carry(chunk);
    return;
  }
  // Only the line that began in an earlier chunk is assembled in the buffer;
  // every other line is read in place.
  if (line_buffer_.empty()) {
    handle_line(chunk.substr(0, line_end));
  } else {
    line_buffer_.append(chunk.substr(0, line_end));
    handle_line(line_buffer_);
    // Cleared only after handling, because the line passed on is a view of this buffer.
    line_buffer_.clear();
  }
  std::size_t line_start = line_end + 1;
  while ((line_end = chunk.find('\n', line_start)) != std::string_view::npos) {
    handle_line(chunk.substr(line_start, line_end - line_start));
    line_start = line_end + 1;
  }
  carry(chunk.substr(line_start));
}

// The limit applies to the sum: 65,000 bytes held plus 600 new ones exceed 65,536, so both are
// dropped, while a sum of exactly 65,536 is kept.
void SseTapStream::carry(std::string_view partial_line) {
  if (line_buffer_.size() + partial_line.size() > kMaxCarriedLine) {
    line_buffer_.clear();
    return;
  }
  line_buffer_.append(partial_line);
}

void SseTapStream::handle_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto usage = usage_->in_line(line);
  if (!usage) return;
  stats_->write([&](Stats& stats) {
    stats.record_stream_usage(model_, usage->prompt(), usage->output.value_or(0), is_local_);
  });
  // The meter gets the usage as found, whereas the statistics above count a missing output figure
  // as 0.
  meter_.add_tokens(*usage);
}

void SseTapStream::report_complete() const {
  const log::RequestIdScope request(request_id_);
  KG_INFO(log::Target::server, "Stream complete (model={} elapsed={:.1f}s bytes={})", text::one_line(model_),
          elapsed_seconds(), bytes_seen_);
}

void SseTapStream::report_failure(const http::ClientError& error) const {
  const log::RequestIdScope request(request_id_);
  KG_ERROR(log::Target::server,
           "Stream mid-response disconnect (model={} elapsed={:.1f}s bytes={} connect={} timeout={}): {}",
           text::one_line(model_), elapsed_seconds(), bytes_seen_, error.is_connect(), error.is_timeout(),
           http::error_chain(error));
  // Adds only to the error count; tokens recorded from earlier lines stay counted.
  stats_->write([](Stats& stats) { stats.record_stream_error(); });
}

float SseTapStream::elapsed_seconds() const {
  return std::chrono::duration<float>(std::chrono::steady_clock::now() - started_).count();
}

}  // namespace keelgard::server
