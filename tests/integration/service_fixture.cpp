#include "service_fixture.hpp"

#include <numeric>
#include <thread>

namespace keelgard::testing {

config::Config test_config() {
  config::Config config;
  config.server.bind = "127.0.0.1:0";
  // Suites that test the ledger give it a scratch file of their own.
  config.usage.enabled = false;
  return config;
}

config::Config ChatServiceTest::configure() {
  auto config = test_config();
  config.llm.endpoint = local_.url("/v1/chat/completions");
  config.llm.model = kLocalModel;
  config.server.upstream_url = remote_.url("/v1");
  config.upstreams = {{"keyed", remote_.url("/keyed"), "sk-upstream", "keelgard-test/1", {"keyed-model"}}};
  return config;
}

config::Config one_upstream_config(FakeUpstream& upstream) {
  upstream.respond_with([](const RecordedRequest& request) {
    if (request.target.find("/messages") != std::string::npos)
      return Script::json(200, R"({"type":"message","usage":{"input_tokens":1,"output_tokens":1}})");
    return Script::json(200, R"({"object":"ok","usage":{"prompt_tokens":1,"completion_tokens":1}})");
  });
  auto config = test_config();
  config.llm.endpoint = upstream.url("/local/v1/chat/completions");
  config.server.upstream_url = upstream.url("/v1");
  config.server.messages_upstream_url = upstream.url("/v1");
  return config;
}

void ChatServiceTest::restart(const config::Config& config) {
  service_.reset();
  service_ = std::make_unique<RunningService>(config);
}

RunningService::RunningService(config::Config config) {
  auto server = server::Server::create(std::move(config));
  if (!server) throw std::runtime_error(server.error().diagnostic());
  server_ = std::make_unique<server::Server>(std::move(*server));
  auto bound = server_->bind();
  if (!bound) throw std::runtime_error(bound.error().diagnostic());
  port_ = bound->port();
  std::packaged_task<void()> serve([this] { (void)server_->serve(); });
  served_ = serve.get_future();
  thread_ = std::thread(std::move(serve));
}

bool RunningService::wait_stopped(std::chrono::milliseconds limit) {
  return served_.wait_for(limit) == std::future_status::ready;
}

RunningService::~RunningService() {
  server_->stop();
  thread_.join();
}

std::string RunningService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

FetchResponse RunningService::get(const std::string& path, HttpVersion version, HeaderFields headers,
                                  std::string method, std::string body) const {
  FetchRequest request;
  request.method = std::move(method);
  request.url = url(path);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.version = version;
  return fetch(request);
}

std::string protocol_name(const ::testing::TestParamInfo<HttpVersion>& info) {
  return info.param == HttpVersion::http1 ? "Http1" : "Http2";
}

std::string joined(const std::vector<std::string>& chunks) {
  return std::accumulate(chunks.begin(), chunks.end(), std::string());
}

::testing::AssertionResult eventually(const std::function<bool()>& condition, const std::string& what,
                                      std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return ::testing::AssertionFailure() << "never happened: " << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ::testing::AssertionSuccess();
}

std::string chat_body(const std::string& model, const std::string& user_text, const std::string& extra) {
  return R"({"model":")" + model + R"(","messages":[{"role":"user","content":")" + user_text + R"("}])" + extra +
         "}";
}

}  // namespace keelgard::testing
