#pragma once
// The dashboard's figures, computed on a thread of their own so a worker's
// event loop never reads the disk: a request takes the latest document at
// once and, when it is older than the freshness, asks for a new one. Nothing
// is computed while nobody looks.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace keelgard::server {

class DashboardFeed {
 public:
  // `compute` runs on the feed's thread only.
  DashboardFeed(std::function<std::string()> compute, std::chrono::milliseconds freshness);
  DashboardFeed(const DashboardFeed&) = delete;
  DashboardFeed& operator=(const DashboardFeed&) = delete;
  ~DashboardFeed();

  // The latest document, nothing before the first is ready; never waits.
  std::optional<std::string> latest();

 private:
  void run(std::stop_token stop);

  std::function<std::string()> compute_;
  std::chrono::milliseconds freshness_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool wanted_ = false;
  std::optional<std::string> document_;
  std::chrono::steady_clock::time_point computed_at_;
  std::jthread thread_;
};

}  // namespace keelgard::server
