#pragma once
// Runs a coroutine on a test's io_context until it finishes or a time limit
// passes, whichever comes first. The io_context is driven on the calling
// thread; an exception thrown by the coroutine is rethrown here.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fake_upstream.hpp"

namespace keelgard::testing {

namespace detail {
template <typename T>
struct Outcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<T> value;
};

// Keeps the result out of co_spawn's handler, which would need T to be
// default-constructible.
template <typename T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::shared_ptr<Outcome<T>> outcome) {
  outcome->value.emplace(co_await std::move(task));
}
}  // namespace detail

// Nullopt when the limit passed first; the coroutine then stays pending on
// `io` (its result, if it ever comes, is discarded).
template <typename T>
std::optional<T> run_awaitable(boost::asio::io_context& io, boost::asio::awaitable<T> task,
                               std::chrono::milliseconds limit = kWaitLimit) {
  auto outcome = std::make_shared<detail::Outcome<T>>();
  boost::asio::co_spawn(io, detail::store_result(std::move(task), outcome), [outcome](std::exception_ptr error) {
    outcome->done = true;
    outcome->error = error;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!outcome->done && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if (!outcome->done) return std::nullopt;
  return std::move(outcome->value);
}

// The same, for a coroutine that must finish: one that does not within the
// limit fails the test with an exception naming `what`.
template <typename T>
T run_to_end(boost::asio::io_context& io, boost::asio::awaitable<T> task, std::string_view what = "the coroutine") {
  auto result = run_awaitable(io, std::move(task));
  if (!result) throw std::runtime_error(std::string(what) + " did not finish within the time limit");
  return std::move(*result);
}

// Lets `io` handle whatever is ready, for at most `duration`.
inline void run_for(boost::asio::io_context& io, std::chrono::milliseconds duration) {
  io.restart();
  io.run_for(duration);
}

}  // namespace keelgard::testing
