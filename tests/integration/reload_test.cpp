// Reloading while clients keep sending: every request is answered, the
// counters carry on across the swaps, and a replaced state goes away as soon
// as no request holds it any more.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "server/app_state.hpp"
#include "service_fixture.hpp"

namespace keelgard::testing {
namespace {

constexpr int kReloads = 50;
constexpr int kReloadingClients = 32;

// A configuration file of its own, removed afterwards.
class ConfigFile {
 public:
  ConfigFile()
      : path_(std::filesystem::temp_directory_path() /
              ("keelgard-reload-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_) + ".yaml")) {}
  ~ConfigFile() { std::filesystem::remove(path_); }
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  // Every endpoint under `prefix` of `upstream`.
  void write(const FakeUpstream& upstream, const std::string& prefix) const {
    std::ofstream(path_, std::ios::trunc) << "server:\n  bind: \"127.0.0.1:0\"\n  upstream_url: \""
                                          << upstream.url(prefix + "/v1") << "\"\nllm:\n  endpoint: \""
                                          << upstream.url(prefix + "/local/v1/chat/completions") << "\"\n";
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline std::atomic<int> serial_{0};
  std::filesystem::path path_;
};

// Clients that each send one request after another until told to stop.
class Clients {
 public:
  Clients(const RunningService& service, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, &service, i] {
        FetchRequest request{.method = "POST",
                             .url = service.url("/v1/chat/completions"),
                             .headers = {{"Content-Type", "application/json"}},
                             .body = kWholeBody};
        request.version = i % 2 == 0 ? HttpVersion::http1 : HttpVersion::http2_prior_knowledge;
        while (!stopping_.load()) {
          const auto response = fetch(request);
          if (response.status != 200) {
            const std::scoped_lock lock(mutex_);
            failures_.push_back(std::to_string(response.status) + " " + response.error + " " + response.body);
          }
          answered_.fetch_add(1);
        }
      });
    }
  }
  ~Clients() { stop(); }

  std::uint64_t answered() const { return answered_.load(); }
  // Waits until `more` further requests have been answered (bounded: a guard
  // against hangs, generous for sanitizer builds).
  bool wait_for_answers(std::uint64_t more) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto target = answered() + more;
    while (answered() < target)
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  void stop() {
    stopping_ = true;
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  std::vector<std::string> failures() const {
    const std::scoped_lock lock(mutex_);
    return failures_;
  }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> answered_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> failures_;
  std::vector<std::thread> threads_;
};

std::uint64_t requests_processed(const RunningService& service) {
  const std::string body = service.get("/stats").body;
  const std::string key = "\"requests_processed\":";
  const auto at = body.find(key);
  return at == std::string::npos ? 0 : std::stoull(body.substr(at + key.size()));
}

TEST(ReloadUnderLoadTest, EveryRequestIsAnsweredAndReplacedStatesAreReleased) {
  FakeUpstream upstream;
  upstream.respond_with(Script::json(200, R"({"choices":[]})"));
  ConfigFile file;
  file.write(upstream, "/first");
  auto config = config::Config::load_from_file(file.path());
  ASSERT_TRUE(config) << config.error().diagnostic();
  RunningService service(std::move(*config));

  std::vector<std::weak_ptr<const server::AppState>> replaced;
  {
    Clients clients(service, kReloadingClients);
    for (int reload = 0; reload < kReloads; ++reload) {
      // Each reload lands among requests under way, not in a quiet moment.
      ASSERT_TRUE(clients.wait_for_answers(kReloadingClients));
      replaced.push_back(service.state());
      file.write(upstream, reload % 2 == 0 ? "/second" : "/first");
      ASSERT_TRUE(service.reload(file.path()));
    }
    ASSERT_TRUE(clients.wait_for_answers(kReloadingClients));
    clients.stop();
    EXPECT_EQ(clients.failures(), std::vector<std::string>{});
    // The counters are the same ones before and after every swap.
    EXPECT_EQ(requests_processed(service), clients.answered());
    EXPECT_EQ(upstream.requests().size(), clients.answered());
  }

  // A worker keeps the state it last served with until its next request:
  // one request on each (new connections go round the workers in turn).
  const auto workers = std::max(1U, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < 2 * workers; ++i) EXPECT_EQ(service.get("/health").status, 200);
  std::size_t alive = 0;
  for (const auto& state : replaced) alive += state.expired() ? 0 : 1;
  EXPECT_EQ(alive, 0U) << "of " << replaced.size() << " replaced states";
}

}  // namespace
}  // namespace keelgard::testing
