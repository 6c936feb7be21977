// A fast fake chat-completion upstream for the load comparison: HTTP/1.1 with
// keep-alive on 127.0.0.1, one event loop per thread, each with its own
// listening socket on the shared port (SO_REUSEPORT) so the kernel spreads
// connections without a hand-off between threads.
//
//   fake_upstream --port 18001 [--threads 1] [--chunks 20] [--delay-ms 5] [--max-seconds 900]
//
// POST .../chat/completions answers a fixed ~600-byte completion, or an event
// stream when the body has "stream": true. It runs until killed, or until
// --max-seconds have passed so that a forgotten instance ends by itself.

#include <CLI/CLI.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "fake_session.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using keelgard::bench::StreamShape;
using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

struct Options {
  std::uint16_t port = 0;
  unsigned threads = 1;
  StreamShape shape;
  unsigned max_seconds = 900;
};

Options parse(int argc, char** argv) {
  Options options;
  double delay_ms = 5.0;
  CLI::App app{"Fake chat-completion upstream for load benchmarks"};
  app.add_option("--port", options.port, "TCP port on 127.0.0.1")->required();
  app.add_option("--threads", options.threads, "event loops, one listening socket each")->check(CLI::Range(1U, 64U));
  app.add_option("--chunks", options.shape.chunks, "events in a streamed answer")->check(CLI::Range(1, 100000));
  app.add_option("--delay-ms", delay_ms, "pause between streamed events")->check(CLI::Range(0.0, 60000.0));
  app.add_option("--max-seconds", options.max_seconds, "exit after this long (0: never)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::exit(app.exit(e));
  }
  options.shape.delay = std::chrono::microseconds(static_cast<long>(delay_ms * 1000.0));
  return options;
}

tcp::acceptor listen_on(asio::io_context& context, std::uint16_t port) {
  tcp::acceptor acceptor(context);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.set_option(reuse_port(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  return acceptor;
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, StreamShape shape) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      continue;  // e.g. out of descriptors for a moment; keep serving the others
    }
    asio::co_spawn(acceptor.get_executor(), keelgard::bench::serve_connection(std::move(socket), shape),
                   asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::vector<std::unique_ptr<asio::io_context>> loops;
  try {
    for (unsigned i = 0; i < options.threads; ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      asio::co_spawn(*loops.back(), accept_loop(listen_on(*loops.back(), options.port), options.shape),
                     asio::detached);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "fake_upstream: cannot listen on 127.0.0.1:{}: {}\n", options.port, e.what());
    return 1;
  }
  fmt::print("fake_upstream listening on 127.0.0.1:{} ({} threads, {} chunks, {} us apart)\n", options.port,
             options.threads, options.shape.chunks, options.shape.delay.count());
  std::fflush(stdout);

  asio::steady_timer lifetime(*loops.front());
  if (options.max_seconds > 0) {
    lifetime.expires_after(std::chrono::seconds(options.max_seconds));
    lifetime.async_wait([&](boost::system::error_code) {
      for (auto& loop : loops) loop->stop();
    });
  }
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < loops.size(); ++i) threads.emplace_back([&, i] { loops[i]->run(); });
  loops.front()->run();
  for (auto& loop : loops) loop->stop();
  return 0;
}
