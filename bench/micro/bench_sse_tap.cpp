// The event-stream tap on the streaming path: throughput over a recorded
// chat-completion stream, against the same stream pulled without the tap.
// The fake upstream body hands out pre-built chunks and the consumer gives
// each buffer back, so no allocation outside the code under test is measured.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "server/sse_tap.hpp"

namespace {

namespace asio = boost::asio;
using keelgard::http::BodyChunk;
using keelgard::http::BodyStream;
using keelgard::server::Guarded;
using keelgard::server::SseTapStream;
using keelgard::server::Stats;

// Lends out the chunks of `pool` in order; the consumer returns each one.
class RecordedBody final : public BodyStream {
 public:
  explicit RecordedBody(std::vector<std::string>& pool) : pool_(pool) {}

  asio::awaitable<BodyChunk> next() override {
    if (next_ == pool_.size()) co_return std::nullopt;
    co_return std::move(pool_[next_++]);
  }

 private:
  std::vector<std::string>& pool_;
  std::size_t next_ = 0;
};

// 200 content deltas as a typical OpenAI-compatible upstream sends them, then
// the usage event and the end marker.
std::string recorded_stream() {
  std::string stream;
  for (int i = 0; i < 200; ++i) {
    stream += fmt::format(
        "data: {{\"id\":\"chatcmpl-9x2Kq7LmN4pR8sT1uV3wY5zA\",\"object\":\"chat.completion.chunk\","
        "\"created\":1718000000,\"model\":\"gpt-4o-2024-05-13\",\"system_fingerprint\":\"fp_5e997b69d8\","
        "\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\" word{}\"}},\"logprobs\":null,"
        "\"finish_reason\":null}}]}}\n\n",
        i);
  }
  stream +=
      "data: {\"id\":\"chatcmpl-9x2Kq7LmN4pR8sT1uV3wY5zA\",\"object\":\"chat.completion.chunk\","
      "\"created\":1718000000,\"model\":\"gpt-4o-2024-05-13\",\"choices\":[],"
      "\"usage\":{\"prompt_tokens\":1234,\"completion_tokens\":200,\"total_tokens\":1434}}\n\n"
      "data: [DONE]\n\n";
  return stream;
}

// Chunks of `size` bytes (0: one chunk per event, as most upstreams flush).
std::vector<std::string> chunked(const std::string& stream, std::size_t size) {
  std::vector<std::string> chunks;
  if (size == 0) {
    std::size_t start = 0;
    while (start < stream.size()) {
      const auto end = stream.find("\n\n", start) + 2;
      chunks.push_back(stream.substr(start, end - start));
      start = end;
    }
  } else {
    for (std::size_t start = 0; start < stream.size(); start += size) chunks.push_back(stream.substr(start, size));
  }
  return chunks;
}

asio::awaitable<void> pull_all(BodyStream& body, std::vector<std::string>& pool) {
  for (std::size_t i = 0;; ++i) {
    auto item = co_await body.next();
    if (!item || !item->has_value()) co_return;
    pool[i] = std::move(**item);
  }
}

template <bool kTapped>
void run_stream(benchmark::State& state) {
  const std::string stream = recorded_stream();
  std::vector<std::string> pool = chunked(stream, static_cast<std::size_t>(state.range(0)));
  auto stats = std::make_shared<Guarded<Stats>>();
  asio::io_context io;
  for (auto _ : state) {
    std::unique_ptr<BodyStream> body = std::make_unique<RecordedBody>(pool);
    if constexpr (kTapped) body = std::make_unique<SseTapStream>(std::move(body), stats, "gpt-4o", false);
    asio::co_spawn(io, pull_all(*body, pool), asio::detached);
    io.restart();
    io.run();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["chunks"] = static_cast<double>(pool.size());
  if constexpr (kTapped) {
    const auto recorded = stats->read([](const Stats& s) { return s.remote_stream.input_tokens; });
    if (recorded != 1234 * state.iterations()) state.SkipWithError("usage was not recorded once per stream");
  }
}

void BM_StreamWithoutTap(benchmark::State& state) { run_stream<false>(state); }
void BM_SseTapStream(benchmark::State& state) { run_stream<true>(state); }

// 0: a chunk per event; 1400: about one TCP segment, lines split across chunks.
BENCHMARK(BM_StreamWithoutTap)->Arg(0)->Arg(1400);
BENCHMARK(BM_SseTapStream)->Arg(0)->Arg(1400);

}  // namespace

BENCHMARK_MAIN();
