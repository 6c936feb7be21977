#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace keelgard::server {

// Parses "IPv4:port" or "[IPv6]:port". Host names are refused: the service
// binds exactly the address it is given.
std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_bind_address(std::string_view text);

}  // namespace keelgard::server
