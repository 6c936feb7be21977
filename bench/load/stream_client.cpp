// Times event streams through a proxy or straight from the fake upstream,
// over HTTP/1.1 on 127.0.0.1, and prints one line of key=value figures.
//
//   stream_client --port 18002 [--streams 50] [--concurrency 5] [--chunks 20] [--delay-ms 5]
//                 [--rss-pid PID] [--timeout-s 60] [--messages | --responses MODEL | --sent-in-text]
//
// With --messages the streams are Messages requests to "/v1/messages"; with
// --responses, Responses requests naming MODEL to "/v1/responses", timed by
// the send times in their text deltas; with --sent-in-text, chat requests
// timed by the send times in their text, as the Responses ones are. Timed by
// text, the last event (usage only) is not timed.
//
// Figures: streams that completed, time to first byte and total (p50), the
// delay of each event from the fake upstream's send to its arrival here
// (p50/p99/max), and with --rss-pid the resident memory of that process:
// its peak while the streams ran and its value once every stream was open.
// The run ends by itself after --timeout-s, streams unfinished then counted
// as failed.

#include <CLI/CLI.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "percentiles.hpp"
#include "rss_sampler.hpp"
#include "stream_probe.hpp"

namespace {

namespace asio = boost::asio;
namespace bench = keelgard::bench;

struct Options {
  std::uint16_t port = 0;
  int streams = 50;
  int concurrency = 5;
  int chunks = 20;
  double delay_ms = 5.0;
  int rss_pid = 0;
  int timeout_s = 60;
  bool messages = false;
  std::string responses_model;
  bool sent_in_text = false;
};

Options parse(int argc, char** argv) {
  Options options;
  CLI::App app{"Event-stream timing client for load benchmarks"};
  app.add_option("--port", options.port, "TCP port on 127.0.0.1")->required();
  app.add_option("--streams", options.streams, "streams in all")->check(CLI::Range(1, 100000));
  app.add_option("--concurrency", options.concurrency, "streams open at once")->check(CLI::Range(1, 100000));
  app.add_option("--chunks", options.chunks, "events the fake upstream sends per stream")->check(CLI::Range(1, 100000));
  app.add_option("--delay-ms", options.delay_ms, "pause between events")->check(CLI::Range(0.0, 60000.0));
  app.add_option("--rss-pid", options.rss_pid, "process whose resident memory is sampled");
  app.add_option("--timeout-s", options.timeout_s, "limit of the whole run")->check(CLI::Range(1, 3600));
  auto* messages = app.add_flag("--messages", options.messages, "Messages requests instead of chat completions");
  auto* responses = app.add_option("--responses", options.responses_model,
                                   "Responses requests naming this model instead of chat completions");
  auto* in_text = app.add_flag("--sent-in-text", options.sent_in_text, "chat requests timed by their text");
  messages->excludes(responses)->excludes(in_text);
  responses->excludes(in_text);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::exit(app.exit(e));
  }
  return options;
}

struct Run {
  Options options;
  bench::StreamRequest request;
  int timed_events = 0;  // per stream
  int next = 0;
  int finished = 0;
  int first_bytes = 0;
  std::vector<bench::StreamTiming> timings;
  std::uint64_t rss_peak_kib = 0;
  std::uint64_t rss_all_open_kib = 0;

  void sample_rss() {
    if (options.rss_pid <= 0) return;
    if (const auto kib = bench::resident_kib(options.rss_pid)) rss_peak_kib = std::max(rss_peak_kib, *kib);
  }
  void note_first_byte() {
    if (++first_bytes == options.streams && options.rss_pid > 0)
      rss_all_open_kib = bench::resident_kib(options.rss_pid).value_or(0);
  }
};

asio::awaitable<void> worker(Run& run, asio::io_context& context) {
  while (run.next < run.options.streams) {
    ++run.next;
    run.timings.push_back(co_await bench::time_one_stream(run.request, [&run] { run.note_first_byte(); }));
    if (++run.finished == run.options.streams) context.stop();
  }
}

asio::awaitable<void> sample_memory(Run& run) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    run.sample_rss();
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void report(Run& run) {
  std::vector<std::int64_t> first_byte, total, events;
  int ok = 0;
  int short_streams = 0;
  std::string first_failure;
  for (const auto& timing : run.timings) {
    if (!timing.ok) {
      if (first_failure.empty()) first_failure = timing.failure;
      continue;
    }
    ++ok;
    if (static_cast<int>(timing.event_delays_ns.size()) != run.timed_events) ++short_streams;
    first_byte.push_back(timing.first_byte_ns);
    total.push_back(timing.total_ns);
    events.insert(events.end(), timing.event_delays_ns.begin(), timing.event_delays_ns.end());
  }
  const auto us = [](std::int64_t ns) { return ns / 1000; };
  fmt::print(
      "streams={} ok={} failed={} short={} events={} first_byte_p50_us={} total_p50_us={} "
      "event_delay_p50_us={} event_delay_p99_us={} event_delay_max_us={} rss_peak_kib={} rss_all_open_kib={}\n",
      run.options.streams, ok, run.options.streams - ok, short_streams, events.size(),
      us(bench::percentile(first_byte, 50)), us(bench::percentile(total, 50)), us(bench::percentile(events, 50)),
      us(bench::percentile(events, 99)), us(bench::percentile(events, 100)), run.rss_peak_kib,
      run.rss_all_open_kib);
  if (!first_failure.empty()) fmt::print(stderr, "stream_client: first failure: {}\n", first_failure);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  run.options = parse(argc, argv);
  run.request.port = run.options.port;
  const auto delay_us = static_cast<std::int64_t>(run.options.delay_ms * 1000.0);
  run.timed_events = run.options.chunks;
  if (run.options.messages) {
    run.request.target = bench::kMessagesTarget;
    run.request.body = bench::messages_stream_request_body(run.options.chunks, delay_us);
  } else if (!run.options.responses_model.empty()) {
    run.request.target = bench::kResponsesTarget;
    run.request.body = bench::responses_stream_request_body(run.options.responses_model);
    run.request.sent_marker = bench::kDeltaText;
    run.timed_events = run.options.chunks - 1;
  } else {
    run.request.body = bench::stream_request_body(run.options.chunks, delay_us);
    if (run.options.sent_in_text) {
      run.request.sent_marker = bench::kContentText;
      run.timed_events = run.options.chunks - 1;
    }
  }
  run.timings.reserve(static_cast<std::size_t>(run.options.streams));

  asio::io_context context(1);
  for (int i = 0; i < std::min(run.options.concurrency, run.options.streams); ++i)
    asio::co_spawn(context, worker(run, context), asio::detached);
  asio::co_spawn(context, sample_memory(run), asio::detached);
  asio::steady_timer limit(context, std::chrono::seconds(run.options.timeout_s));
  limit.async_wait([&](boost::system::error_code error) {
    if (!error) {
      fmt::print(stderr, "stream_client: time limit of {} s reached\n", run.options.timeout_s);
      context.stop();
    }
  });
  context.run();
  run.sample_rss();
  report(run);
  return run.finished == run.options.streams ? 0 : 1;
}
