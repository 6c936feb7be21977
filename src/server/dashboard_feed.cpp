/*
 * Serves a cached document while one background thread renews it on demand. latest() raises
 * wanted_ and wakes run(), which computes a document and stores it with its time. The mutex guards
 * the flag, the document and the time.
 */
#include "server/dashboard_feed.hpp"

namespace keelgard::server {

DashboardFeed::DashboardFeed(std::function<std::string()> compute, std::chrono::milliseconds freshness)
    : compute_(std::move(compute)), freshness_(freshness) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DashboardFeed::~DashboardFeed() {
  // thread_ is the last member, so it is joined before the members run() uses are destroyed.
  thread_.request_stop();
  wake_.notify_all();
}

std::optional<std::string> DashboardFeed::latest() {
  std::lock_guard lock(mutex_);
  if (!document_ || std::chrono::steady_clock::now() - computed_at_ >= freshness_) {
    wanted_ = true;
    wake_.notify_one();
  }
  return document_;
}

void DashboardFeed::run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return wanted_; })) return;
      wanted_ = false;
    }
    // Runs without the lock, so latest() can hand out the old document during a slow computation.
    std::string document = compute_();
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
    computed_at_ = std::chrono::steady_clock::now();
  }
}

}  // namespace keelgard::server
