#pragma once
// How the server's coroutines await Asio operations: the outcome comes back
// as a value (an error code first), never as an exception.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace keelgard::http::server {

inline constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace keelgard::http::server
