#include "http/server/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>
#include <vector>

#include "http/server/connection.hpp"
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

struct HttpServer::Impl {
  Limits limits;
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<tcp::acceptor> acceptor;

  asio::awaitable<void> accept_loop() {
    constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
    std::size_t next = 0;
    for (;;) {
      Worker& worker = *workers[next];
      next = (next + 1) % workers.size();
      auto [ec, socket] = co_await acceptor->async_accept(worker.context, kNoThrow);
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: back off briefly instead of spinning.
        KG_WARN(log::Target::http, "accept failed: {}", ec.message());
        asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      asio::co_spawn(worker.context, serve_connection(std::move(socket), worker.handler, limits),
                     [](std::exception_ptr error) { report_task_end(error, "connection"); });
    }
  }
};

HttpServer::HttpServer(std::size_t workers, Limits limits, const HandlerFactory& make_handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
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

void HttpServer::stop() {
  for (auto& worker : impl_->workers) worker->context.stop();
}

}  // namespace keelgard::http::server
