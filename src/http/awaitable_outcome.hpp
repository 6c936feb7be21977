#pragma once
// How the HTTP coroutines (server and plain client) await Asio operations:
// the outcome comes back as a value (an error code first), never as an
// exception.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace keelgard::http {

inline constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace keelgard::http
