#include "http/client/curl_failure.hpp"

#include <fmt/format.h>

#include "text/url.hpp"

namespace keelgard::http {

ClientErrorKind classify_curl_code(CURLcode code, TransferPhase phase) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ClientErrorKind::timeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: return ClientErrorKind::builder;
    case CURLE_BAD_CONTENT_ENCODING: return ClientErrorKind::decode;
    default: break;
  }
  if (phase == TransferPhase::reading_body) return ClientErrorKind::body;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    // A connection reset or closed before any byte of a response came back
    // means the peer never took the request: a connection failure.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return ClientErrorKind::connect;
    default: return ClientErrorKind::request;
  }
}

std::string redact_url(std::string_view url) { return text::mask_url_credentials(url, ""); }

ClientError curl_failure(CURLcode code, TransferPhase phase, std::string_view url, std::string_view detail) {
  const auto kind = classify_curl_code(code, phase);
  std::string text;
  switch (kind) {
    case ClientErrorKind::builder: text = fmt::format("builder error for url ({})", redact_url(url)); break;
    case ClientErrorKind::body: text = "error reading a body from connection"; break;
    case ClientErrorKind::decode: text = "error decoding response body"; break;
    case ClientErrorKind::timeout:
      text = phase == TransferPhase::reading_body ? "error reading a body from connection"
                                                  : fmt::format("error sending request for url ({})", redact_url(url));
      break;
    default: text = fmt::format("error sending request for url ({})", redact_url(url)); break;
  }
  std::string cause = detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  return ClientError{kind, std::move(text), {std::move(cause)}};
}


}  // namespace keelgard::http
