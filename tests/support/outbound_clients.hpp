#pragma once
// Both outbound clients behind the one interface the request paths use, for
// tests that must hold for either: the curl client and the plain HTTP/1.1
// client, made with the same settings.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <stdexcept>
#include <string>

#include "http/client/client.hpp"
#include "http/plain/plain_client.hpp"

namespace keelgard::testing {

enum class ClientKind { curl, plain };

inline std::unique_ptr<http::Upstream> make_client(ClientKind kind, const boost::asio::any_io_executor& executor,
                                                   http::ClientSettings settings = {}) {
  if (kind == ClientKind::curl) return std::make_unique<http::Client>(executor, std::move(settings));
  return std::make_unique<http::plain::PlainClient>(executor, std::move(settings));
}

// Bytes a client's body stream holds that have not been pulled yet.
inline std::size_t buffered_bytes(const http::BodyStream& stream) {
  if (const auto* curl = dynamic_cast<const http::ClientBodyStream*>(&stream)) return curl->buffered_bytes();
  if (const auto* plain = dynamic_cast<const http::plain::PlainBodyStream*>(&stream)) return plain->buffered_bytes();
  throw std::logic_error("a body stream of neither client");
}

// Test names: "curl" or "plain".
struct ClientKindName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return info.param == ClientKind::curl ? "curl" : "plain";
  }
};

}  // namespace keelgard::testing
