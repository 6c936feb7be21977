#pragma once
// Runs the real service in-process on 127.0.0.1 (a free port) with a given
// configuration, for tests that talk to it over real sockets.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "server/server.hpp"
#include "support/curl_fetch.hpp"
#include "support/fake_upstream.hpp"
#include "support/log_capture.hpp"

namespace keelgard::testing {

// Request header fields as a test writes them, in order.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

class RunningService {
 public:
  explicit RunningService(config::Config config);
  ~RunningService();

  std::string url(const std::string& path) const;
  unsigned short port() const { return port_; }
  FetchResponse get(const std::string& path, HttpVersion version = HttpVersion::http1, HeaderFields headers = {},
                    std::string method = "GET", std::string body = "") const;

  // Begins the graceful shutdown, as SIGTERM does.
  void shut_down() { server_->shut_down(); }
  // Reads `file` again, as SIGHUP does; whether it is in force now.
  bool reload(const std::filesystem::path& file) { return server_->reload(file); }
  // The state requests that start now use.
  std::shared_ptr<const server::AppState> state() const { return server_->state(); }
  // Whether serving has ended within `limit`.
  bool wait_stopped(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<server::Server> server_;
  std::future<void> served_;
  std::thread thread_;
  unsigned short port_ = 0;
};

// A configuration whose server binds a free loopback port.
config::Config test_config();

// One call to each route of the service, and what the route does with it.
struct ServiceRouteCall {
  const char* name;
  const char* method;
  const char* path;
  const char* body;
  bool forwards;          // a request let through reaches the upstream
  bool needs_client_key;  // refused without one where client keys are set
};

inline constexpr ServiceRouteCall kServiceRoutes[] = {
    {"chat", "POST", "/v1/chat/completions", R"({"model":"remote-model","messages":[{"role":"user","content":"hi"}]})",
     true, true},
    {"messages", "POST", "/v1/messages",
     R"({"model":"remote-model","max_tokens":8,"messages":[{"role":"user","content":"hi"}]})", true, true},
    {"responses", "POST", "/v1/responses", R"({"model":"remote-model","input":"hi"})", true, true},
    {"passthrough", "POST", "/v1/embeddings", R"({"model":"remote-model","input":"hi"})", true, true},
    {"models", "GET", "/v1/models", "", false, true},
    {"stats", "GET", "/stats", "", false, true},
    {"health", "GET", "/health", "", false, false},
};

// `upstream` as every endpoint there is (the local server under "/local",
// both catch-alls), answering each request with a small answer of its
// dialect that reports one token each way.
config::Config one_upstream_config(FakeUpstream& upstream);

// The name suffix of a test run over HTTP/1.1 or HTTP/2.
std::string protocol_name(const ::testing::TestParamInfo<HttpVersion>& info);

// The chunks of a streamed body as one text.
std::string joined(const std::vector<std::string>& chunks);

// Waits (bounded by `limit`) until `condition` holds.
::testing::AssertionResult eventually(const std::function<bool()>& condition, const std::string& what,
                                      std::chrono::milliseconds limit = kWaitLimit);

// How long a test waits for the service to close a stalled connection: far
// beyond the one-second client limits of the stall tests, yet well inside the
// upstream's own 120 s, so a stall ended by the upstream time limit cannot
// pass for one of ours.
inline constexpr std::chrono::seconds kCloseBound{8};

// A whole chat request for a remote model.
inline const std::string kWholeBody = R"({"model":"remote-model","messages":[{"role":"user","content":"hi"}]})";

// A chat request of one user turn; `extra` is added to the request object
// as written (",\"stream\":true").
std::string chat_body(const std::string& model, const std::string& user_text, const std::string& extra = "");

inline constexpr const char* kLocalModel = "local-small";

// The chat suites' common ground, over each protocol: the service between
// fake local and remote model servers, with its log captured.
class ChatServiceTest : public ::testing::TestWithParam<HttpVersion> {
 protected:
  // Local model kLocalModel at local_; remote_ as catch-all upstream and, under
  // "/keyed", as an upstream with its own key for "keyed-model".
  config::Config configure();
  void SetUp() override { service_ = std::make_unique<RunningService>(configure()); }
  // Stops the running service and starts another on `config`.
  void restart(const config::Config& config);
  std::string stats() const { return service_->get("/stats").body; }

  LogCapture log_{spdlog::level::debug};
  FakeUpstream local_;
  FakeUpstream remote_;
  std::unique_ptr<RunningService> service_;
};

}  // namespace keelgard::testing
