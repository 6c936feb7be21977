#include "http/server/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "http/awaitable_outcome.hpp"
#include "http/server/connection.hpp"
#include "http/server/idle_connections.hpp"
#include "http/server/server_load.hpp"
#include "http/server/serving.hpp"
#include "http/server/task_failure.hpp"
#include "log/log.hpp"

namespace keelgard::http::server {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Worker {
  DrainNotice drain;  // first: outlives the connections the loop still holds when it goes
  asio::io_context context{1};  // one thread per loop: no locking inside
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  Handler handler;
  IdleConnections idle;
  std::optional<Serving> serving;
};

// Runs `work` on `worker`'s thread, where its connections live, and resumes
// the caller on its own with the result.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> on_worker(Worker& worker, Work work) {
  co_return co_await asio::co_spawn(
      worker.context, [&]() -> asio::awaitable<std::invoke_result_t<Work&>> { co_return work(); }, asio::use_awaitable);
}

// A warning that repeats while a condition lasts is written at most once per
// interval, with the count of the ones left out.
class RateLimitedWarning {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kInterval = std::chrono::seconds(10);

  // Calls `write(suppressed)` if the interval has passed since the last line.
  template <class Write>
  void note(Write&& write) {
    const auto now = Clock::now();
    if (last_ && now - *last_ < kInterval) {
      ++suppressed_;
      return;
    }
    write(suppressed_);
    last_ = now;
    suppressed_ = 0;
  }

 private:
  std::optional<Clock::time_point> last_;
  std::size_t suppressed_ = 0;
};

// Holds the connection's place in the server-wide count while it is served.
asio::awaitable<void> serve_counted(tcp::socket socket, const Serving& serving, ServerLoad::Slot) {
  co_await serve_connection(std::move(socket), serving);
}

struct HttpServer::Impl {
  Limits limits;
  RouteTraitsRule route_traits;
  std::optional<ServerLoad> load;
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<tcp::acceptor> acceptor;

  asio::awaitable<void> accept_loop() {
    constexpr auto kFirstPause = std::chrono::milliseconds(50);
    constexpr auto kLongestPause = std::chrono::milliseconds(1000);
    RateLimitedWarning accept_failed;
    RateLimitedWarning connection_refused;
    auto pause_length = kFirstPause;
    std::size_t next = 0;
    for (;;) {
      Worker& worker = *workers[next];
      next = (next + 1) % workers.size();
      auto [ec, socket] = co_await acceptor->async_accept(worker.context, kNoThrow);
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: back off, longer while it lasts,
        // instead of spinning (and logging) every few milliseconds.
        accept_failed.note([&](std::size_t suppressed) {
          KG_WARN(log::Target::http, "accept failed: {} ({} more since the last warning)", ec.message(), suppressed);
        });
        asio::steady_timer pause(acceptor->get_executor(), pause_length);
        co_await pause.async_wait(kNoThrow);
        pause_length = std::min(pause_length * 2, kLongestPause);
        continue;
      }
      pause_length = kFirstPause;
      ServerLoad::Slot open = load->try_open_connection();
      if (!open && co_await close_longest_idle()) open = load->open_connection_in_place_of_idle();
      if (!open) {
        boost::system::error_code ignored;
        socket.close(ignored);  // refused at once: a flood of connections gets no further than this
        connection_refused.note([&](std::size_t suppressed) {
          KG_WARN(log::Target::http, "connection refused: {} connections open, the limit ({} more since the last warning)",
                  load->connections(), suppressed);
        });
        continue;
      }
      asio::co_spawn(worker.context, serve_counted(std::move(socket), *worker.serving, std::move(open)),
                     [](std::exception_ptr error) { report_task_end(error, "connection"); });
    }
  }

  // Closes the connection that has waited longest for a request, on
  // whichever worker it is; false when every connection has one in flight.
  asio::awaitable<bool> close_longest_idle() {
    for (;;) {
      Worker* longest = nullptr;
      std::optional<IdleConnection::Clock::time_point> longest_since;
      for (auto& worker : workers) {
        const auto since = co_await on_worker(*worker, [&idle = worker->idle] { return idle.oldest(); });
        if (since && (!longest_since || *since < *longest_since)) {
          longest = worker.get();
          longest_since = since;
        }
      }
      if (longest == nullptr) co_return false;
      // It may have taken a request meanwhile: then look again.
      if (co_await on_worker(*longest, [&idle = longest->idle] { return idle.close_oldest(); })) co_return true;
    }
  }
};

HttpServer::HttpServer(std::size_t workers, Limits limits, const HandlerFactory& make_handler,
                       RouteTraitsRule route_traits)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->route_traits = route_traits ? std::move(route_traits)
                                     : [](std::string_view, std::string_view) { return RouteTraits{}; };
  impl_->load.emplace(limits.max_connections, limits.max_handlers);
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    auto worker = std::make_unique<Worker>();
    worker->handler = make_handler(worker->context.get_executor());
    worker->serving.emplace(
        Serving{worker->handler, impl_->route_traits, impl_->limits, *impl_->load, worker->idle, worker->drain});
    impl_->workers.push_back(std::move(worker));
  }
}

HttpServer::HttpServer(HttpServer&&) noexcept = default;
HttpServer& HttpServer::operator=(HttpServer&&) noexcept = default;
HttpServer::~HttpServer() = default;

std::expected<tcp::endpoint, boost::system::error_code> HttpServer::bind(const tcp::endpoint& endpoint) {
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->workers.front()->context);
  boost::system::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  auto bound = acceptor->local_endpoint(ec);
  if (ec) return std::unexpected(ec);
  impl_->acceptor = std::move(acceptor);
  return bound;
}

void HttpServer::run() {
  asio::co_spawn(impl_->workers.front()->context, impl_->accept_loop(), asio::detached);
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < impl_->workers.size(); ++i)
    threads.emplace_back([worker = impl_->workers[i].get()] { worker->context.run(); });
  impl_->workers.front()->context.run();
}

void HttpServer::drain() {
  asio::post(impl_->workers.front()->context, [impl = impl_.get()] {
    boost::system::error_code ignored;
    if (impl->acceptor) impl->acceptor->close(ignored);
  });
  // HTTP/2 sessions answer the notice with GOAWAY and leave the idle list;
  // every connection still on it waits for a request that has not begun.
  for (auto& worker : impl_->workers) {
    asio::post(worker->context, [w = worker.get()] {
      w->drain.begin();
      w->idle.close_all();
    });
  }
}

std::size_t HttpServer::connections() const { return impl_->load->connections(); }
std::size_t HttpServer::requests_in_flight() const { return impl_->load->handlers(); }

asio::any_io_executor HttpServer::executor() const { return impl_->workers.front()->context.get_executor(); }

void HttpServer::stop() {
  for (auto& worker : impl_->workers) worker->context.stop();
}

}  // namespace keelgard::http::server
