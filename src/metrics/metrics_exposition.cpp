// The exposition of every series: counters and histograms with a count only,
// families always announced, so a scrape of a fresh service already names
// what it will report.

#include <algorithm>
#include <charconv>
#include <span>

#include "metrics/exposition.hpp"
#include "metrics/metrics.hpp"
#include "metrics/process_stats.hpp"

namespace keelgard::metrics {
namespace {

constexpr double kNanosecondsPerSecond = 1e9;

// Turns the separate bucket counts of one dialect and route into the cumulative ones the format
// wants. Counts of 2, 0 and 3 in the first three buckets become 2, 2 and 5 at the bounds 0.005,
// 0.01 and 0.025.
void write_histogram(ExpositionWriter& writer, std::string& bound_text, std::string_view name,
                     std::string_view dialect, std::string_view route, const HistogramSnapshot& snapshot) {
  if (snapshot.count == 0) return;
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kLatencyBounds.size(); ++i) {
    cumulative += snapshot.buckets[i];
    bound_text.clear();
    char buffer[32];
    // The shortest form gives "0.005", "1" and "80", so a bound keeps the same label text in every
    // scrape.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, kLatencyBounds[i]).ptr;
    // The label only views this text, so it must stay unchanged until sample() has copied it;
    // reusing one string saves an allocation per bound.
    bound_text.assign(buffer, end);
    writer.sample(bucket, {{"dialect", dialect}, {"route", route}, {"le", bound_text}}, cumulative);
  }
  // Adds the values above 80 s, which the loop leaves out. snapshot() sums count from the same
  // buckets, so this line is never below the one before it.
  writer.sample(bucket, {{"dialect", dialect}, {"route", route}, {"le", "+Inf"}}, snapshot.count);
  // The metric is in seconds: 1,500,000,000 ns become 1.5.
  writer.sample(std::string(name) + "_sum", {{"dialect", dialect}, {"route", route}},
                static_cast<double>(snapshot.sum_nanoseconds) / kNanosecondsPerSecond);
  writer.sample(std::string(name) + "_count", {{"dialect", dialect}, {"route", route}}, snapshot.count);
}

}  // namespace

std::string Metrics::exposition() const {
  std::string out;
  out.reserve(8192);
  ExpositionWriter writer(out);
  // Read once, so both counter families below use the same limit even if a model is added while
  // they are written.
  const std::size_t models = models_.used();
  const auto each_series = [&](auto&& fn) {
    for (std::size_t slot = 0; slot < models_.capacity(); ++slot) {
      // Skips the slots not yet in use but keeps the shared "other" slot, which lies above them.
      // With used() at 3, slots 0, 1, 2 and the other slot are visited, each with 4 * 6 = 24 pairs
      // of dialect and route.
      if (slot >= models && slot != models_.other_slot()) continue;
      for (std::size_t d = 0; d < kDialects; ++d)
        for (std::size_t r = 0; r < kRoutes; ++r)
          fn(RequestLabels{static_cast<DialectLabel>(d), static_cast<RouteLabel>(r), slot});
    }
  };

  // A counter family over every request series and one more label.
  const auto per_request_series = [&](std::string_view name, std::string_view help, std::string_view last_label,
                                      std::span<const std::string_view> last_values, auto count_of) {
    writer.family(name, "counter", help);
    each_series([&](const RequestLabels& labels) {
      // The position i picks both the label text and the counter, so last_values must list its
      // names in the order count_of numbers them.
      for (std::size_t i = 0; i < last_values.size(); ++i) {
        if (const std::uint64_t count = count_of(labels, i))
          writer.sample(name,
                        {{"dialect", kDialectNames[index_of(labels.dialect)]},
                         {"route", kRouteNames[index_of(labels.route)]},
                         {"model", models_.name(labels.model_slot)},
                         {last_label, last_values[i]}},
                        count);
      }
    });
  };
  per_request_series("keelgard_requests_total", "Requests that reached a route, by where they went.", "status_class",
                     kStatusClassNames, [&](const RequestLabels& labels, std::size_t s) { return requests(labels, s); });
  // The cast holds because kTokenTypeNames follows the order of TokenType: index 2 is cache_read
  // in both.
  per_request_series("keelgard_tokens_total", "Tokens as the answering endpoint reported them.", "type",
                     kTokenTypeNames, [&](const RequestLabels& labels, std::size_t t) {
                       return tokens(labels, static_cast<TokenType>(t));
                     });

  std::string bound_text;
  writer.family("keelgard_request_duration_seconds", "histogram", "Whole duration of a request, until its answer ended.");
  // Up to 24 histograms, each with 17 lines: 14 bounds, +Inf, the sum and the count.
  for (std::size_t d = 0; d < kDialects; ++d)
    for (std::size_t r = 0; r < kRoutes; ++r)
      write_histogram(writer, bound_text, "keelgard_request_duration_seconds", kDialectNames[d], kRouteNames[r],
                      durations(static_cast<DialectLabel>(d), static_cast<RouteLabel>(r)));
  writer.family("keelgard_time_to_first_token_seconds", "histogram",
                "Time from a request until the first byte of its answer's body.");
  for (std::size_t d = 0; d < kDialects; ++d)
    for (std::size_t r = 0; r < kRoutes; ++r)
      write_histogram(writer, bound_text, "keelgard_time_to_first_token_seconds", kDialectNames[d], kRouteNames[r],
                      times_to_first_token(static_cast<DialectLabel>(d), static_cast<RouteLabel>(r)));

  writer.family("keelgard_fallbacks_total", "counter", "Local attempts that handed over to the remote side.");
  // Written even at zero, unlike the request and token series, so each reason is present from the
  // first scrape.
  for (std::size_t i = 0; i < kFallbackReasonNames.size(); ++i)
    writer.sample("keelgard_fallbacks_total", {{"reason", kFallbackReasonNames[i]}},
                  fallbacks(static_cast<FallbackReason>(i)));

  writer.family("keelgard_requests_in_flight", "gauge", "Requests whose answer has not ended.");
  // The counter is signed, and a negative value cast to unsigned would show as a huge number, so
  // it is raised to 0 first. The cast also picks an overload: a signed integer converts equally
  // well to both value types of sample().
  writer.sample("keelgard_requests_in_flight", {}, static_cast<std::uint64_t>(std::max<std::int64_t>(0, requests_in_flight())));
  writer.family("keelgard_connections_open", "gauge", "Client connections open.");
  // Calls the source given to set_open_connections on the thread that builds the exposition;
  // without a source the gauge is 0.
  writer.sample("keelgard_connections_open", {}, static_cast<std::uint64_t>(open_connections()));
  writer.family("keelgard_usage_rows_dropped_total", "counter", "Usage ledger rows dropped because its queue was full.");
  writer.sample("keelgard_usage_rows_dropped_total", {}, usage_rows_dropped());

  // When the process figures cannot be read, these six families are left out with their HELP and
  // TYPE lines, rather than reported as zero.
  if (const auto process = read_process_stats()) {
    writer.family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
    writer.sample("process_cpu_seconds_total", {}, process->cpu_seconds);
    writer.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    writer.sample("process_resident_memory_bytes", {}, process->resident_bytes);
    writer.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    writer.sample("process_virtual_memory_bytes", {}, process->virtual_bytes);
    writer.family("process_open_fds", "gauge", "Number of open file descriptors.");
    writer.sample("process_open_fds", {}, process->open_fds);
    writer.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    writer.sample("process_max_fds", {}, process->max_fds);
    writer.family("process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    writer.sample("process_start_time_seconds", {}, process->start_time_seconds);
  }
  return out;
}

}  // namespace keelgard::metrics
