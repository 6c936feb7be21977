#pragma once
// One TCP connection to an upstream, with what has been read from it and not
// yet used. A pooled connection keeps its buffer, so a reused connection
// reads into memory it already has.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <string>

namespace keelgard::http::plain {

// One network read at most: also the most a body stream holds for a reader
// that has not pulled it yet.
inline constexpr std::size_t kReadSize = 16 * 1024;

struct Connection {
  explicit Connection(const boost::asio::any_io_executor& executor) : socket(executor) {}

  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer buffer;  // read, not yet used
  std::string pool_key;
  bool reused = false;  // it carried an earlier request
  std::chrono::steady_clock::time_point parked_at{};
};

}  // namespace keelgard::http::plain
