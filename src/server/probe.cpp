/*
 * Resolves a host name, connects over TCP and closes the connection again without sending
 * anything, while a timer runs against the attempt. The coroutine and the timer handler each own a
 * share of the same state, so it lives until the later of them is done. Each side tests and sets
 * one flag before it logs, and then cancels the other.
 */
#include "server/probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>

#include "http/awaitable_outcome.hpp"
#include "log/log.hpp"

namespace keelgard::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Shared by the connect attempt and the deadline; whichever finishes first
// writes the one log line, and the deadline tears the attempt down.
struct Probe {
  Probe(const asio::any_io_executor& executor, std::string t)
      : target(std::move(t)), resolver(executor), socket(executor), deadline(executor) {}

  std::string target;
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer deadline;
  bool finished = false;
};

// Gives the failure text, or nothing once connected. The last colon splits the target: "db:8080"
// becomes host "db" and port "8080", while a target without a colon is all host with an empty
// port.
asio::awaitable<std::optional<std::string>> try_connect(Probe& probe) {
  const auto colon = probe.target.rfind(':');
  const std::string host = colon == std::string::npos ? probe.target : probe.target.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : probe.target.substr(colon + 1);
  auto [resolve_error, endpoints] = co_await probe.resolver.async_resolve(host, port, http::kNoThrow);
  if (resolve_error) co_return resolve_error.message();
  if (endpoints.empty()) co_return "could not resolve to any address";
  auto [connect_error, endpoint] = co_await asio::async_connect(probe.socket, endpoints, http::kNoThrow);
  if (connect_error) co_return connect_error.message();
  co_return std::nullopt;
}

asio::awaitable<void> run_probe(std::shared_ptr<Probe> probe) {
  const auto failure = co_await try_connect(*probe);
  // The timer's cancel and close make the attempt above return an error; that error must not be
  // logged as a second outcome.
  if (probe->finished) co_return;
  probe->finished = true;
  // Wakes the timer handler with an error so that it lets go of its share. A handler already
  // queued without an error is stopped by the flag.
  probe->deadline.cancel();
  boost::system::error_code ignored;
  probe->socket.close(ignored);
  if (failure) KG_ERROR(log::Target::server, "TCP probe {} \u2192 unreachable: {}", probe->target, *failure);
  else KG_INFO(log::Target::server, "TCP probe {} \u2192 reachable", probe->target);
}

}  // namespace

void probe_upstream(const asio::any_io_executor& executor, std::string target, std::chrono::milliseconds deadline) {
  auto probe = std::make_shared<Probe>(executor, std::move(target));
  probe->deadline.expires_after(deadline);
  probe->deadline.async_wait([probe](boost::system::error_code ec) {
    if (ec || probe->finished) return;
    probe->finished = true;
    KG_ERROR(log::Target::server, "TCP probe {} \u2192 timed out (5s)", probe->target);
    // Cancelling ends a pending lookup and closing ends a pending connect, so the attempt stops in
    // either stage.
    probe->resolver.cancel();
    boost::system::error_code ignored;
    probe->socket.close(ignored);
  });
  asio::co_spawn(executor, run_probe(probe), asio::detached);
}

}  // namespace keelgard::server
