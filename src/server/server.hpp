#pragma once
// The running service: shared state, worker threads, the listener and the
// route table.

#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <memory>

#include "config/config.hpp"
#include "error/error.hpp"

namespace keelgard::server {

struct AppState;

class Server {
 public:
  // Parses the bind address, builds the pipeline, the outbound client
  // settings, the request counter and empty statistics.
  static std::expected<Server, error::Error> create(config::Config config);

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();

  // Logs the start line, binds and serves until serving fails.
  std::expected<void, error::Error> run();

  // The two halves of `run`, for callers that need the bound address first
  // (tests bind port 0).
  std::expected<boost::asio::ip::tcp::endpoint, error::Error> bind();
  std::expected<void, error::Error> serve();
  // Makes `serve` return (tests only; the service itself never stops).
  void stop();

  const AppState& state() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace keelgard::server
