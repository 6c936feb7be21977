#include "http/server/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "http/server/connection.hpp"
#include "http/server/server_load.hpp"
#include "http/server/task_failure.hpp"
#include "log/log.hpp"

namespace keelgard::http::server {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Worker {
  asio::io_context context{1};  // one thread per loop: no locking inside
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  Handler handler;
};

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
asio::awaitable<void> serve_counted(tcp::socket socket, const Handler& handler, const StreamedBodyRule& streams_body,
                                    const Limits& limits, ServerLoad& load, ServerLoad::Slot) {
  co_await serve_connection(std::move(socket), handler, streams_body, limits, load);
}

struct HttpServer::Impl {
  Limits limits;
  StreamedBodyRule streams_body;
  std::optional<ServerLoad> load;
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<tcp::acceptor> acceptor;

  asio::awaitable<void> accept_loop() {
    constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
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
      if (!open) {
        boost::system::error_code ignored;
        socket.close(ignored);  // refused at once: a flood of connections gets no further than this
        connection_refused.note([&](std::size_t suppressed) {
          KG_WARN(log::Target::http, "connection refused: {} connections open, the limit ({} more since the last warning)",
                  load->connections(), suppressed);
        });
        continue;
      }
      asio::co_spawn(worker.context,
                     serve_counted(std::move(socket), worker.handler, streams_body, limits, *load, std::move(open)),
                     [](std::exception_ptr error) { report_task_end(error, "connection"); });
    }
  }
};

HttpServer::HttpServer(std::size_t workers, Limits limits, const HandlerFactory& make_handler,
                       StreamedBodyRule streams_body)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->streams_body = streams_body ? std::move(streams_body)
                                     : [](std::string_view, std::string_view) { return false; };
  impl_->load.emplace(limits.max_connections, limits.max_handlers);
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    auto worker = std::make_unique<Worker>();
    worker->handler = make_handler(worker->context.get_executor());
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

std::size_t HttpServer::open_connections() const { return impl_->load->connections(); }

void HttpServer::stop() {
  for (auto& worker : impl_->workers) worker->context.stop();
}

}  // namespace keelgard::http::server
