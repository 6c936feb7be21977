// GET /dashboard, its script and the figures it polls.

#include "server/dashboard_endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/dashboard_assets.hpp"
#include "server/dashboard_feed.hpp"

namespace keelgard::server {
namespace {

namespace asio = boost::asio;

// The page's own script and its own figures, nothing from any other host.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// How long a request waits for the first figures after start, polling.
constexpr auto kFirstFiguresPoll = std::chrono::milliseconds(20);
// 250 polls of 20 ms bound the wait at about five seconds, after which the caller gets a 503.
constexpr int kFirstFiguresPolls = 250;

http::Response asset(std::string_view content_type, std::string_view body) {
  http::Response response = http::Response::with_body(200, content_type, std::string(body));
  response.headers.add("content-security-policy", kPagePolicy);
  response.headers.add("x-content-type-options", "nosniff");
  // no-cache lets a browser keep its copy but makes it check back before reuse, so a page or
  // script from an older binary is not shown unasked.
  response.headers.add("cache-control", "no-cache");
  return response;
}

}  // namespace

http::Response dashboard_page_handler() { return asset("text/html; charset=utf-8", kDashboardPage); }

http::Response dashboard_script_handler() { return asset("text/javascript; charset=utf-8", kDashboardScript); }

// Each pass calls latest(), which also asks the feed for a document when it has none, so the first
// request starts the work it then waits for. An old document is sent at once, without polling.
// With no feed in the state the loop never runs and the 503 follows immediately.
asio::awaitable<http::Response> dashboard_data_handler(const AppState& state) {
  asio::steady_timer poll(co_await asio::this_coro::executor);
  for (int i = 0; state.dashboard && i < kFirstFiguresPolls; ++i) {
    if (auto figures = state.dashboard->latest()) {
      http::Response response = http::Response::with_body(200, "application/json", std::move(*figures));
      response.headers.add("cache-control", "no-store");
      co_return response;
    }
    poll.expires_after(kFirstFiguresPoll);
    // The timer suspends the coroutine and leaves the event loop free meanwhile; as_tuple hands
    // back the wait's error as a value, ignored here.
    co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return http::Response::with_body(503, "application/json",
                                      R"({"error":{"code":"UNAVAILABLE","message":"The figures are not ready yet"}})");
}

}  // namespace keelgard::server
