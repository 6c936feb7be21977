/*
 * Opens the usage ledger for writing and builds the dashboard feed that reads it back. A ledger
 * that can't be opened doesn't stop the service: the caller gets a recorder carrying the reason,
 * which dashboard_feed later shows as its state. The feed reads through a connection of its own
 * and falls back to the in-memory counters whenever the ledger gives no figures.
 */
#include "server/usage_ledger.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

#include "log/log.hpp"
#include "server/dashboard_figures.hpp"
#include "usage/ledger_reader.hpp"
#include "text/one_line.hpp"
#include "usage/ledger_path.hpp"

namespace keelgard::server {
namespace {

// A disk that stays full fails every batch: one line a minute says so.
class FailureReport {
 public:
  void operator()(const std::string& failure) {
    const auto now = std::chrono::steady_clock::now();
    // The first failure is logged at once. The time moves on only when a line is written, so
    // failures that come without pause still produce a line each minute instead of silencing each
    // other for good.
    if (last_ && now - *last_ < std::chrono::minutes(1)) return;
    last_ = now;
    KG_ERROR(log::Target::server, "Usage ledger write failed, rows of this batch are lost: {}",
             text::one_line(failure));
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Gives a recorder holding the reason rather than null, because null already means that the
// configuration turned the ledger off.
std::shared_ptr<usage::UsageRecorder> off(std::string reason) {
  KG_ERROR(log::Target::server, "Usage ledger off, serving without it: {}", text::one_line(reason));
  return std::make_shared<usage::UsageRecorder>(std::move(reason));
}

}  // namespace

std::shared_ptr<usage::UsageRecorder> open_usage_ledger(const config::UsageConfig& settings) {
  if (!settings.enabled) return nullptr;
  const auto path = usage::ledger_path(settings.database);
  if (!path) return off(path.error());
  auto database = usage::LedgerDatabase::open(*path);
  if (!database) return off(database.error());
  KG_INFO(log::Target::server, "Usage ledger at {} (rows kept {} days)", text::one_line(path->string()),
          settings.retention_days);
  usage::LedgerSettings writer{
      .retention_days = settings.retention_days,
      .on_dropped =
          [](std::uint64_t dropped) {
            KG_WARN(log::Target::server, "Usage ledger queue full: {} rows dropped", dropped);
          },
      .on_write_failed = FailureReport{},
  };
  return std::make_shared<usage::UsageRecorder>(std::move(*database), std::move(writer));
}

usage::PriceList price_list(const config::UsageConfig& settings) {
  std::vector<usage::Price> prices;
  prices.reserve(settings.prices.size());
  for (const auto& p : settings.prices) prices.push_back({p.model, p.input, p.output, p.cache_read, p.cache_write});
  return usage::PriceList(std::move(prices));
}

std::shared_ptr<DashboardFeed> dashboard_feed(const config::UsageConfig& settings,
                                              std::shared_ptr<usage::UsageRecorder> ledger,
                                              std::shared_ptr<const metrics::Metrics> metrics) {
  // Recomputed at most this often, and only while a page polls.
  constexpr auto kFreshness = std::chrono::seconds(2);
  // Fixed when the feed is built: null gives "disabled", a working recorder "on", and a failed
  // opening "off: " with its reason.
  const std::string state = !ledger ? "disabled" : ledger->on() ? "on" : "off: " + ledger->off_reason();
  std::optional<std::filesystem::path> path;
  if (ledger && ledger->on()) {
    if (auto found = usage::ledger_path(settings.database)) path = *found;
  }
  // Opened on the feed's thread at its first use, and kept.
  auto reader = std::make_shared<std::optional<usage::LedgerReader>>();
  // The closure owns copies of what it needs, since it runs after this function has returned. The
  // reader sits behind a shared pointer so that the closure can open and reset it although its
  // call operator is const.
  auto compute = [path, reader, state, prices = price_list(settings), metrics = std::move(metrics)]() -> std::string {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // A failed opening leaves the reader empty, so this round uses the counters and the next one
    // tries again.
    if (path && !*reader) {
      if (auto opened = usage::LedgerReader::open(*path)) reader->emplace(std::move(*opened));
    }
    if (*reader) {
      if (auto figures = ledger_figures(**reader, prices, now)) return std::move(*figures);
      reader->reset();  // opened again next time
    }
    // With a path the ledger was on, so arriving here means that it could not be read; without one
    // the state from the start still explains why.
    return counter_figures(*metrics, path ? "unreadable" : state, now);
  };
  return std::make_shared<DashboardFeed>(std::move(compute), kFreshness);
}

}  // namespace keelgard::server
