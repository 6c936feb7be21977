#include "http/outbound/upstream_chooser.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_upstream.hpp"
#include "support/log_capture.hpp"
#include "support/run_awaitable.hpp"

namespace keelgard::http {
namespace {

namespace asio = boost::asio;
namespace support = keelgard::testing;
using namespace std::chrono_literals;
using Choice = UpstreamChooser::Choice;
using support::FakeUpstream;
using support::Script;

TEST(UpstreamChooser, PlainHttpGoesToThePlainClientAndEverythingElseToCurl) {
  struct Case {
    std::string url;
    bool proxied;
    Choice choice;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/v1/chat/completions", false, Choice::plain},
      {"HTTP://models.lan/v1", false, Choice::plain},
      {"https://api.openai.com/v1/chat/completions", false, Choice::curl},
      {"http://user:secret@models.lan/v1", false, Choice::curl},
      {"http://127.0.0.1:8080/v1/chat/completions", true, Choice::curl},
      {"not a url", false, Choice::curl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.proxied ? " with a proxy" : ""));
    EXPECT_EQ(UpstreamChooser::choice_for(c.url, c.proxied), c.choice);
  }
}

// Sets an environment variable for one test and puts it back after.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class UpstreamChooserTest : public ::testing::Test {
 protected:
  UpstreamResult send(UpstreamChooser& chooser, const std::string& url) {
    return support::run_to_end(io_, chooser.send(url, {}, "{}"), "the exchange");
  }

  support::LogCapture log_{spdlog::level::debug};
  asio::io_context io_;
  FakeUpstream upstream_;
  FakeUpstream proxy_;
};

TEST_F(UpstreamChooserTest, APlainHttpRequestGoesThroughAnEnvironmentProxyOnlyWhenCurlCarriesIt) {
  upstream_.respond_with(Script::json(200, R"({"via":"direct"})"));
  proxy_.respond_with(Script::json(200, R"({"via":"proxy"})"));
  const ScopedVariable proxy("http_proxy", proxy_.url());
  const std::string url = upstream_.url("/v1/x");

  UpstreamChooser direct(io_.get_executor(), ClientSettings{}, false);
  auto answer = send(direct, url);
  ASSERT_TRUE(answer) << error_chain(answer.error());
  EXPECT_EQ(upstream_.wait_for_request()->target, "/v1/x");

  UpstreamChooser proxied(io_.get_executor(), ClientSettings{}, true);
  answer = send(proxied, url);
  ASSERT_TRUE(answer) << error_chain(answer.error());
  const auto through_proxy = proxy_.wait_for_request();
  ASSERT_TRUE(through_proxy);
  EXPECT_EQ(through_proxy->target, url) << "curl asks a proxy for the absolute URL";
}

TEST_F(UpstreamChooserTest, HttpsIsCurlsToTry) {
  UpstreamChooser chooser(io_.get_executor(), ClientSettings{}, false);
  // A TLS handshake with a server that speaks plain HTTP fails as a connection failure.
  auto answer = send(chooser, "https://127.0.0.1:" + std::to_string(upstream_.port()) + "/v1/x");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is_connect()) << answer.error().diagnostic();
}

TEST_F(UpstreamChooserTest, TheWorkerHearsOfIdlenessOnlyWhenNeitherClientCarriesAnything) {
  int idle_reports = 0;
  ClientSettings settings;
  settings.idle_connection_lifetime = 100ms;
  settings.on_idle = [&] { ++idle_reports; };
  UpstreamChooser chooser(io_.get_executor(), settings, false);
  upstream_.respond_with(Script::json(200, "{}"));
  proxy_.respond_with(Script::silent());

  // Credentials in the URL make it curl's; this transfer hangs until cancelled.
  asio::cancellation_signal stop_curl;
  bool curl_done = false;
  const std::string curl_url = "http://user:secret@127.0.0.1:" + std::to_string(proxy_.port()) + "/v1/x";
  asio::co_spawn(io_, chooser.send(curl_url, {}, "{}"),
                 asio::bind_cancellation_slot(stop_curl.slot(), [&](std::exception_ptr, UpstreamResult) { curl_done = true; }));
  const auto deadline = std::chrono::steady_clock::now() + support::kWaitLimit;
  const auto run_until = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) support::run_for(io_, 10ms);
    return done();
  };
  ASSERT_TRUE(run_until([&] { return !proxy_.requests().empty(); }));

  auto plain = send(chooser, upstream_.url("/v1/x"));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(support::run_awaitable(io_, (*plain)->read_all()));
  // The plain client lets its pool go once idle...
  ASSERT_TRUE(run_until([&] { return log_.count("no plain upstream exchanges for 100 ms") > 0; }));
  EXPECT_TRUE(upstream_.wait_for_connection_closed(0));
  EXPECT_EQ(idle_reports, 0) << "curl still carries a transfer";

  // ...and once curl's transfer is gone and curl has idled too, the worker hears of it.
  stop_curl.emit(asio::cancellation_type::terminal);
  EXPECT_TRUE(run_until([&] { return idle_reports > 0; }));
  EXPECT_TRUE(curl_done);
  EXPECT_EQ(idle_reports, 1);
}

}  // namespace
}  // namespace keelgard::http
