#include "server/probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"

namespace keelgard::server {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Resolves and connects; gives the failure text, or nothing on success.
asio::awaitable<std::optional<std::string>> try_connect(const std::string& target) {
  const auto colon = target.rfind(':');
  const std::string host = colon == std::string::npos ? target : target.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : target.substr(colon + 1);
  const auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, port, kNoThrow);
  if (resolve_error) co_return resolve_error.message();
  if (endpoints.empty()) co_return "could not resolve to any address";
  tcp::socket socket(executor);
  auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, kNoThrow);
  if (connect_error) co_return connect_error.message();
  co_return std::nullopt;
}

asio::awaitable<void> probe(std::string target, std::chrono::milliseconds deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto outcome = co_await (try_connect(target) || timer.async_wait(kNoThrow));
  if (outcome.index() == 1) {
    KG_ERROR(log::Target::server, "TCP probe {} \u2192 timed out (5s)", target);
  } else if (const auto& failure = std::get<0>(outcome)) {
    KG_ERROR(log::Target::server, "TCP probe {} \u2192 unreachable: {}", target, *failure);
  } else {
    KG_INFO(log::Target::server, "TCP probe {} \u2192 reachable", target);
  }
}

}  // namespace

void probe_upstream(const asio::any_io_executor& executor, std::string target, std::chrono::milliseconds deadline) {
  asio::co_spawn(executor, probe(std::move(target), deadline), asio::detached);
}

}  // namespace keelgard::server
