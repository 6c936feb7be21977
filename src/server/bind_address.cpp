/*
 * Splits the text into host and port by its brackets or last colon, then has both parsed strictly,
 * with one message for any failure.
 */
#include "server/bind_address.hpp"

#include <charconv>

namespace keelgard::server {

std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_bind_address(std::string_view text) {
  const std::unexpected<std::string> invalid("invalid socket address syntax");
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    // For "[::1]:8080" the match is at 4, so the host is the three characters from 1 and the port
    // starts at 6.
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return invalid;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return invalid;  // IPv6 needs brackets
  }
  std::uint16_t port_number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  // from_chars stops at the first character that is no digit, so the end check refuses "80x";
  // 65536 overflows the 16-bit type and fails through ec. Port 0 passes.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return invalid;

  boost::system::error_code address_error;
  const auto address = boost::asio::ip::make_address(std::string(host), address_error);
  if (address_error) return invalid;
  if (address.is_v6() == !text.starts_with('[')) return invalid;
  return boost::asio::ip::tcp::endpoint(address, port_number);
}

}  // namespace keelgard::server
