#pragma once
// A failure of the outbound HTTP client: what kind it was, its own text, and
// the chain of causes behind it (outermost first).

#include <string>
#include <vector>

namespace keelgard::http {

enum class ClientErrorKind {
  builder,  // the request could not be built (invalid URL, header value, ...)
  connect,  // no connection: refused, reset before a response, name resolution
  timeout,  // a connect or total time limit ran out
  request,  // sending the request failed after connecting
  body,     // reading the response body failed
  decode,   // the response body could not be decoded
};

struct ClientError {
  ClientErrorKind kind = ClientErrorKind::request;
  std::string text;                 // display form
  std::vector<std::string> causes;  // cause texts, outermost first

  bool is_connect() const { return kind == ClientErrorKind::connect; }
  bool is_timeout() const { return kind == ClientErrorKind::timeout; }
  bool is_body() const { return kind == ClientErrorKind::body; }
  bool is_decode() const { return kind == ClientErrorKind::decode; }
  // Kind and texts, for "| debug: {}" log lines.
  std::string diagnostic() const;

  bool operator==(const ClientError&) const = default;
};

// One line: the error's text, then " → " and each cause's text in order.
std::string error_chain(const ClientError& error);

}  // namespace keelgard::http
