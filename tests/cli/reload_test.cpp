// The real binary on SIGHUP: a file that passes is in force from the next
// request on, while a request under way ends on the configuration it started
// with; a file that cannot be read or does not pass changes nothing; settings
// that need a restart are named and keep their values. Under load no request
// is lost, and the process still ends clean (under a sanitizer, its leak and
// race checks run at exit).

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "keelgard_process.hpp"
#include "support/curl_fetch.hpp"
#include "support/fake_upstream.hpp"

namespace keelgard::cli_testing {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpstream;
using testing::FetchRequest;
using testing::HttpVersion;
using testing::RecordedRequest;
using testing::Script;

constexpr std::string_view kReloaded = "Configuration reloaded from keelgard.yaml";
constexpr std::string_view kRefused = "Configuration not reloaded from keelgard.yaml, the one in force stays: ";
constexpr std::string_view kNeedRestart = "Configuration reload keeps the running values of settings that need a restart: ";
const std::string kWholeBody = R"({"model":"remote-model","messages":[{"role":"user","content":"hi"}]})";
// Routed to the local model first, and to the remote side when that refuses it as too long.
const std::string kFastLocalStream = R"({"model":"gpt-4o","messages":[{"role":"user","content":"ls -la"}],"stream":true})";
const std::vector<std::string> kEvents = {
    "data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n\n",
    "data: [DONE]\n\n",
};

std::string url_on(unsigned port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// keelgard on `port` with every endpoint under `prefix` of `upstream`.
std::string config_text(unsigned port, const FakeUpstream& upstream, const std::string& prefix) {
  return "server:\n  bind: \"127.0.0.1:" + std::to_string(port) + "\"\n  upstream_url: \"" +
         upstream.url(prefix + "/v1") + "\"\nllm:\n  endpoint: \"" +
         upstream.url(prefix + "/local/v1/chat/completions") + "\"\n";
}

// The first path segment of a request's target: which configuration sent it.
std::string prefix_of(const RecordedRequest& request) {
  const auto end = request.target.find('/', 1);
  return request.target.substr(0, end);
}

// The service with its configuration file, started in front of `upstream`.
class ReloadingService {
 public:
  explicit ReloadingService(const FakeUpstream& upstream) : upstream_(upstream), port_(testing::closed_port()) {
    write("/first");
    process_ = std::make_unique<KeelgardProcess>(workspace_.options({}));
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (testing::fetch({.url = url("/health")}).status == 200) return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "keelgard did not start: " << process_->out() << process_->err();
  }

  // The configuration on this service's port with every endpoint under `prefix`.
  std::string text_for(const std::string& prefix) const { return config_text(port_, upstream_, prefix); }
  void write(const std::string& prefix, unsigned port = 0) const {
    workspace_.write("keelgard.yaml", config_text(port == 0 ? port_ : port, upstream_, prefix));
  }
  void write_text(std::string_view text) const { workspace_.write("keelgard.yaml", text); }
  void remove_file() const { std::filesystem::remove(workspace_.path() / "keelgard.yaml"); }

  // Sends SIGHUP; gives the lines logged from then until `outcome` (empty if it never came).
  std::string reload(std::string_view outcome) {
    const auto from = process_->out().size();
    process_->signal(SIGHUP);
    if (!process_->wait_for_output(outcome, 30s, from)) {
      ADD_FAILURE() << "no \"" << outcome << "\" after SIGHUP: " << process_->out().substr(from);
      return "";
    }
    const auto at = process_->out().find(outcome, from);
    return process_->out().substr(from, process_->out().find('\n', at) - from);
  }

  std::string url(std::string_view path) const { return url_on(port_, path); }
  KeelgardProcess& process() { return *process_; }

 private:
  const FakeUpstream& upstream_;
  unsigned port_;
  Workspace workspace_;
  std::unique_ptr<KeelgardProcess> process_;
};

class ReloadTest : public ::testing::TestWithParam<HttpVersion> {
 protected:
  void SetUp() override {
    // The local model refuses a streamed request as too long once the test
    // lets it; every other request gets its answer at once.
    upstream_.respond_with([](const RecordedRequest& request) {
      const bool stream = request.body.find("\"stream\":true") != std::string::npos;
      if (stream && request.target.find("/local/") != std::string::npos) {
        Script refusal = Script::json(400, R"({"error":"maximum context length is 4096"})");
        refusal.gated = true;
        return refusal;
      }
      if (stream) return Script::event_stream(kEvents);
      return Script::json(200, R"({"choices":[]})");
    });
    service_ = std::make_unique<ReloadingService>(upstream_);
  }

  FetchRequest chat(const std::string& body, unsigned port = 0) const {
    FetchRequest request{.method = "POST",
                         .url = port == 0 ? service_->url("/v1/chat/completions") : url_on(port, "/v1/chat/completions"),
                         .headers = {{"Content-Type", "application/json"}},
                         .body = body};
    request.version = GetParam();
    return request;
  }

  // Which configuration a new request is served with.
  std::string served_by() {
    const auto before = upstream_.requests().size();
    const auto response = testing::fetch(chat(kWholeBody));
    if (response.status != 200) return "status " + std::to_string(response.status) + " " + response.error;
    const auto sent = upstream_.wait_for_request(before);
    return sent ? prefix_of(*sent) : "no request upstream";
  }

  FakeUpstream upstream_;
  std::unique_ptr<ReloadingService> service_;
};

TEST_P(ReloadTest, FileThatPassesIsInForceFromTheNextRequest) {
  EXPECT_EQ(served_by(), "/first");
  service_->write("/second");
  const auto logged = service_->reload(kReloaded);
  EXPECT_EQ(logged.find(kNeedRestart), std::string::npos) << logged;
  EXPECT_EQ(served_by(), "/second");
}

TEST_P(ReloadTest, FileThatCannotBeReadOrDoesNotPassChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(const ReloadingService&)> spoil;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"not YAML", [](const auto& s) { s.write_text("server: [unclosed\n"); }, "Failed to parse configuration: "},
      {"fails a check",
       [](const auto& s) { s.write_text(s.text_for("/second") + "routing:\n  confidence_threshold: 2.0\n"); },
       "routing.confidence_threshold must be between 0.0 and 1.0"},
      {"removed", [](const auto& s) { s.remove_file(); }, "Failed to read configuration file: "},
      {"not UTF-8", [](const auto& s) { s.write_text(s.text_for("/second") + "# \xff\xfe\n"); },
       "Failed to read configuration file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(*service_);
    const auto logged = service_->reload(kRefused);
    EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kReloaded), std::string::npos) << logged;
    EXPECT_EQ(served_by(), "/first");
  }
}

TEST_P(ReloadTest, ChangedBindIsNamedAndKeptWhileTheRestIsInForce) {
  const unsigned other_port = testing::closed_port();
  service_->write("/second", other_port);
  const auto logged = service_->reload(kReloaded);
  const auto warning = logged.find(kNeedRestart);
  ASSERT_NE(warning, std::string::npos) << logged;
  EXPECT_EQ(logged.substr(warning + kNeedRestart.size(), logged.find('\n', warning) - warning - kNeedRestart.size()),
            "server.bind");
  EXPECT_EQ(served_by(), "/second");
  EXPECT_EQ(testing::fetch(chat(kWholeBody, other_port)).status, 0) << "the new address must not be served";
}

TEST_P(ReloadTest, RequestUnderWayEndsOnTheConfigurationItStartedWith) {
  auto stream = std::async(std::launch::async, [request = chat(kFastLocalStream)] { return testing::fetch(request); });
  const auto local = upstream_.wait_for_request(0);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->target, "/first/local/v1/chat/completions");

  service_->write("/second");
  service_->reload(kReloaded);
  EXPECT_EQ(served_by(), "/second");

  // The local refusal arrives after the reload: the fallback still goes
  // where the request's own configuration says.
  upstream_.release_chunks(1);
  const auto response = stream.get();
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, kEvents[0] + kEvents[1]);
  const auto fallback = upstream_.wait_for_request(2);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->target, "/first/v1/chat/completions");
}

INSTANTIATE_TEST_SUITE_P(Protocols, ReloadTest, ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge));

TEST(ReloadUnderLoadTest, FiftyReloadsAmongThirtyTwoClientsLoseNoRequest) {
  constexpr int kReloads = 50;
  constexpr int kClients = 32;
  FakeUpstream upstream;
  upstream.respond_with(Script::json(200, R"({"choices":[]})"));
  ReloadingService service(upstream);

  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> answered{0};
  std::atomic<int> finished{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      FetchRequest request{.method = "POST",
                           .url = service.url("/v1/chat/completions"),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = kWholeBody};
      request.version = i % 2 == 0 ? HttpVersion::http1 : HttpVersion::http2_prior_knowledge;
      while (!stopping.load()) {
        const auto response = testing::fetch(request);
        if (response.status != 200) {
          const std::scoped_lock lock(failures_mutex);
          failures.push_back(std::to_string(response.status) + " " + response.error);
        }
        answered.fetch_add(1);
      }
      finished.fetch_add(1);
    });
  }
  // Each reload lands among requests under way: the clients answer a round
  // of requests between two of them.
  const auto answers_between = [&] {
    const auto target = answered.load() + kClients;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (answered.load() < target && std::chrono::steady_clock::now() < until) service.process().read_output(1ms);
    return answered.load() >= target;
  };
  for (int reload = 0; reload < kReloads; ++reload) {
    EXPECT_TRUE(answers_between()) << "reload " << reload;
    service.write(reload % 2 == 0 ? "/second" : "/first");
    if (service.reload(kReloaded).empty()) break;
  }
  EXPECT_TRUE(answers_between());
  stopping = true;
  for (auto& client : clients) client.join();

  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(upstream.requests().size(), answered.load());
  const auto stats = testing::fetch({.url = service.url("/stats")}).body;
  EXPECT_NE(stats.find("\"requests_processed\":" + std::to_string(answered.load()) + ","), std::string::npos) << stats;

  service.process().signal(SIGTERM);
  const auto result = service.process().finish(30s);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "") << "a leak or race report at exit, or another complaint";
}

}  // namespace
}  // namespace keelgard::cli_testing
