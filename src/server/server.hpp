#pragma once
// The running service: shared state, worker threads, the listener and the
// route table.

#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "config/config.hpp"
#include "error/error.hpp"

namespace keelgard::server {

struct AppState;

class Server {
 public:
  // Parses the bind address, checks the HTTP stack, builds the outbound client
  // settings, the request counter and empty statistics.
  static std::expected<Server, error::Error> create(config::Config config);

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();

  // Logs the start line, binds and serves until serving fails or a SIGTERM
  // or SIGINT has been answered by `shut_down`. Each SIGHUP reloads
  // `config_file`, the file the configuration came from.
  std::expected<void, error::Error> run(const std::filesystem::path& config_file);

  // The two halves of `run`, for callers that need the bound address first
  // (tests bind port 0).
  std::expected<boost::asio::ip::tcp::endpoint, error::Error> bind();
  std::expected<void, error::Error> serve();
  // Makes `serve` return at once, whatever is under way.
  void stop();
  // Thread-safe, after `bind`: stops accepting, lets the requests in flight
  // finish for up to server.shutdown_grace_secs, closes what is left, runs
  // the stop steps and makes `serve` return. A second call does nothing.
  void shut_down();
  // Adds a step that runs once the last request has ended or been cut, before
  // `serve` returns (a store that must be flushed, say); call before serving.
  void on_stop(std::function<void()> step);

  // Thread-safe: reads `file` again and checks it as start-up does. When it
  // passes, requests that start afterwards use it while those under way
  // finish on the state they started with; settings that need a restart keep
  // their running values. When it fails, nothing changes. Either way the log
  // says what happened; the result says whether the new file is in force.
  bool reload(const std::filesystem::path& file);

  // The state requests that start now use.
  std::shared_ptr<const AppState> state() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace keelgard::server
