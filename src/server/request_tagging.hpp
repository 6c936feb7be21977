#pragma once
// Running a request's handler so that every stretch of its code is marked
// with the request's id (log/request_id.hpp), whatever it waits for between
// stretches: the handler runs on an executor that wraps each piece of work
// it is given in a RequestIdScope, and otherwise is its worker's executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "log/request_id.hpp"

namespace keelgard::server {

class RequestTaggedExecutor {
 public:
  RequestTaggedExecutor(boost::asio::any_io_executor inner, log::RequestId id) : inner_(std::move(inner)), id_(id) {}

  template <typename Function>
  void execute(Function&& work) const {
    inner_.execute([id = id_, work = std::forward<Function>(work)]() mutable {
      const log::RequestIdScope scope(id);
      std::move(work)();
    });
  }

  template <typename Property>
  auto query(const Property& property) const
      -> decltype(boost::asio::query(std::declval<const boost::asio::any_io_executor&>(), property)) {
    return boost::asio::query(inner_, property);
  }

  template <typename Property>
  auto require(const Property& property) const
      -> decltype(boost::asio::require(std::declval<const boost::asio::any_io_executor&>(), property),
                  RequestTaggedExecutor(std::declval<boost::asio::any_io_executor>(), 0)) {
    return RequestTaggedExecutor(boost::asio::require(inner_, property), id_);
  }

  template <typename Property>
  auto prefer(const Property& property) const
      -> decltype(boost::asio::prefer(std::declval<const boost::asio::any_io_executor&>(), property),
                  RequestTaggedExecutor(std::declval<boost::asio::any_io_executor>(), 0)) {
    return RequestTaggedExecutor(boost::asio::prefer(inner_, property), id_);
  }

  bool operator==(const RequestTaggedExecutor& other) const noexcept {
    return inner_ == other.inner_ && id_ == other.id_;
  }
  bool operator!=(const RequestTaggedExecutor& other) const noexcept { return !(*this == other); }

 private:
  boost::asio::any_io_executor inner_;
  log::RequestId id_;
};

// Runs `handler` to its end with every stretch of it marked as request `id`'s.
// The caller resumes afterwards as a piece of work of its own (posted, not
// run inline at the handler's end), so that none of its code is marked.
template <typename T>
boost::asio::awaitable<T> run_as_request(log::RequestId id, boost::asio::awaitable<T> handler) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto resume_caller = boost::asio::require(executor, boost::asio::execution::blocking.never);
  co_return co_await boost::asio::co_spawn(RequestTaggedExecutor(executor, id), std::move(handler),
                                           boost::asio::bind_executor(resume_caller, boost::asio::use_awaitable));
}

}  // namespace keelgard::server
