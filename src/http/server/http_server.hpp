#pragma once
// The listening side: one listening socket and one event loop per worker
// thread. Accepted connections are spread over the workers round-robin and
// stay on their worker for life.

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <system_error>

#include "http/server/handler.hpp"

namespace keelgard::http::server {

class HttpServer {
 public:
  HttpServer(std::size_t workers, Limits limits, const HandlerFactory& make_handler,
             RouteTraitsRule route_traits = {});
  HttpServer(HttpServer&&) noexcept;
  HttpServer& operator=(HttpServer&&) noexcept;
  ~HttpServer();

  // Binds and listens; returns the bound address (port 0 picks a free port).
  std::expected<boost::asio::ip::tcp::endpoint, boost::system::error_code> bind(
      const boost::asio::ip::tcp::endpoint& endpoint);
  // Serves on the calling thread and the other workers until `stop`.
  void run();
  // Thread-safe; makes `run` return.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keelgard::http::server
