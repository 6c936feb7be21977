// The event-stream tap reads usage from lines that arrive cut into chunks at
// arbitrary places. The fuzzer picks the bytes and the cuts; the tap must hand
// every chunk on unchanged and record exactly what a plain reading of the
// stream's lines records, so the same bytes whole or cut the same way below
// the carry limit always count the same.
//
// Input layout (missing bytes read as 0):
//   byte 0      bit 0: the stream is the local model's; bit 1: it ends in an
//               error instead of its end; bits 2-7: padding to insert, in
//               units of 2 KiB
//   byte 1      the padding byte
//   bytes 2-4   where the padding goes (modulo the stream length + 1)
//   byte 5      number of cuts (modulo 32)
//   3 bytes per cut, its position (modulo the padded length + 1)
//   the rest    the stream's bytes
// Padding lets a short input make lines longer than the carry limit.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "server/sse_tap.hpp"
#include "dialects/chat/stream_usage.hpp"
#include "fuzz/support/fuzz_check.hpp"

namespace {

namespace asio = boost::asio;
namespace server = keelgard::server;
namespace http = keelgard::http;
namespace dialects = keelgard::dialects;
using keelgard::fuzz::check;
using keelgard::fuzz::fail;

constexpr std::string_view kModel = "fuzz-model";

struct Scenario {
  bool is_local = false;
  bool ends_in_error = false;
  std::string stream;
  std::vector<std::string> chunks;  // the stream cut at the chosen places
};

class InputBytes {
 public:
  InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t take(std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | (pos_ < size_ ? data_[pos_++] : 0U);
    return value;
  }
  std::string_view rest() const {
    return pos_ < size_ ? std::string_view(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_) : std::string_view();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

Scenario decode(const std::uint8_t* data, std::size_t size) {
  InputBytes in(data, size);
  Scenario scenario;
  const std::uint32_t flags = in.take(1);
  scenario.is_local = (flags & 1U) != 0;
  scenario.ends_in_error = (flags & 2U) != 0;
  const std::size_t padding = (flags >> 2) * 2048;
  const char pad_byte = static_cast<char>(in.take(1));
  const std::uint32_t pad_at = in.take(3);
  std::vector<std::uint32_t> cuts(in.take(1) % 32);
  for (auto& cut : cuts) cut = in.take(3);

  scenario.stream.assign(in.rest());
  scenario.stream.insert(pad_at % (scenario.stream.size() + 1), padding, pad_byte);
  std::vector<std::size_t> positions;
  for (const auto cut : cuts) positions.push_back(cut % (scenario.stream.size() + 1));
  std::sort(positions.begin(), positions.end());
  std::size_t from = 0;
  for (const auto at : positions) {
    scenario.chunks.push_back(scenario.stream.substr(from, at - from));
    from = at;
  }
  scenario.chunks.push_back(scenario.stream.substr(from));
  return scenario;
}

// The upstream body: the chunks in order, then the end or a broken transfer.
class ScriptedBody final : public http::BodyStream {
 public:
  ScriptedBody(std::vector<std::string> chunks, bool ends_in_error)
      : chunks_(std::move(chunks)), ends_in_error_(ends_in_error) {}

  asio::awaitable<http::BodyChunk> next() override {
    if (next_ < chunks_.size()) co_return std::optional<std::string>(chunks_[next_++]);
    if (ends_in_error_) co_return std::unexpected(http::ClientError{http::ClientErrorKind::body, "reset", {}});
    co_return std::optional<std::string>();
  }

 private:
  std::vector<std::string> chunks_;
  bool ends_in_error_;
  std::size_t next_ = 0;
};

// Everything the tap can change, as text, so two records compare at once and
// a difference shows.
std::string describe(const server::Stats& stats) {
  std::string out = fmt::format("remote {}/{} local {}/{} errors {}", stats.remote_stream.input_tokens,
                                stats.remote_stream.output_tokens, stats.llm_stream.input_tokens,
                                stats.llm_stream.output_tokens, stats.stream_mid_errors);
  for (const auto& [name, model] : stats.models) {
    out += fmt::format(" | {}: {} req {}/{} stream {}", name, model.usage.requests, model.usage.input_tokens, model.usage.output_tokens,
                       model.stream_requests);
  }
  out += fmt::format(" | remote requests {} {}/{} local {} bypass {} llm {} {}/{}", stats.remote.requests,
                     stats.remote.input_tokens, stats.remote.output_tokens, stats.local_requests,
                     stats.bypass_requests, stats.llm.requests, stats.llm.input_tokens, stats.llm.output_tokens);
  return out;
}

struct TapRun {
  std::string recorded;
  bool dropped_a_line = false;  // some unfinished line went past the carry limit
};

// Pulls the whole body through a tap and checks each chunk comes out as it went in.
TapRun run_tap(const std::vector<std::string>& chunks, bool is_local, bool ends_in_error) {
  auto stats = std::make_shared<server::Guarded<server::Stats>>();
  server::SseTapStream tap(std::make_unique<ScriptedBody>(chunks, ends_in_error), stats, std::string(kModel), is_local);
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (std::size_t i = 0;; ++i) {
          http::BodyChunk item = co_await tap.next();
          if (!item) {
            check(ends_in_error && i == chunks.size(), "the tap failed where the upstream did not");
            break;
          }
          if (!item->has_value()) {
            check(!ends_in_error && i == chunks.size(), "the tap ended where the upstream did not");
            break;
          }
          check(i < chunks.size() && **item == chunks[i], "the tap changed, merged or invented a chunk");
        }
        finished = true;
      },
      asio::detached);
  io.run();
  check(finished, "pulling the tapped body did not finish");

  TapRun run;
  run.recorded = stats->read([](const server::Stats& s) { return describe(s); });
  std::size_t carried = 0;
  for (const auto& chunk : chunks) {
    const auto last_feed = chunk.rfind('\n');
    carried = last_feed == std::string::npos ? carried + chunk.size() : chunk.size() - last_feed - 1;
    if (carried > server::SseTapStream::kMaxCarriedLine) {
      run.dropped_a_line = true;
      carried = 0;
    }
  }
  return run;
}

// What the stream's lines say, read plainly: append each chunk, take every
// finished line, and forget an unfinished one once it is longer than the
// carry limit; a final unfinished line is never read.
std::string expected_record(const std::vector<std::string>& chunks, bool is_local, bool ends_in_error) {
  server::Stats stats;
  std::string pending;
  for (const auto& chunk : chunks) {
    pending += chunk;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (const auto usage = dialects::chat::usage_in_line(line))
        stats.record_stream_usage(kModel, usage->prompt(), usage->output.value_or(0), is_local);
    }
    pending.erase(0, start);
    if (pending.size() > server::SseTapStream::kMaxCarriedLine) pending.clear();
  }
  if (ends_in_error) stats.record_stream_error();
  return describe(stats);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scenario scenario = decode(data, size);
  const TapRun cut = run_tap(scenario.chunks, scenario.is_local, scenario.ends_in_error);
  const TapRun whole = run_tap({scenario.stream}, scenario.is_local, scenario.ends_in_error);

  const std::string expected_cut = expected_record(scenario.chunks, scenario.is_local, scenario.ends_in_error);
  if (cut.recorded != expected_cut) fail("the cut stream records what its lines do not say", cut.recorded + " vs " + expected_cut);
  const std::string expected_whole = expected_record({scenario.stream}, scenario.is_local, scenario.ends_in_error);
  if (whole.recorded != expected_whole)
    fail("the whole stream records what its lines do not say", whole.recorded + " vs " + expected_whole);
  if (!cut.dropped_a_line && cut.recorded != whole.recorded)
    fail("where the stream was cut changed what was recorded", cut.recorded + " vs " + whole.recorded);
  return 0;
}
