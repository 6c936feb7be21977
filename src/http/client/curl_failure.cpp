/*
 * Sorts a curl result code into an error kind, then builds the ClientError for that kind. The code
 * alone settles some kinds; the phase decides the rest.
 */
#include "http/client/curl_failure.hpp"

#include <fmt/format.h>

#include "http/client_failures.hpp"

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
  // From here the phase outranks the code: CURLE_RECV_ERROR gives `connect` while the head is
  // awaited, but `body` once the body is being read.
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

ClientError curl_failure(CURLcode code, TransferPhase phase, std::string_view url, std::string_view detail) {
  const auto kind = classify_curl_code(code, phase);
  // An owned copy, because the loop below trims line ends: "reset\r\n" becomes "reset".
  std::string cause = detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  switch (kind) {
    case ClientErrorKind::builder: return builder_failure(url, std::move(cause));
    case ClientErrorKind::body: return body_failure(kind, std::move(cause));
    case ClientErrorKind::decode: return ClientError{kind, "error decoding response body", {std::move(cause)}};
    // A timeout keeps its kind in both phases, so the phase is looked at again here to choose how
    // it is told.
    case ClientErrorKind::timeout:
      if (phase == TransferPhase::reading_body) return body_failure(kind, std::move(cause));
      return sending_failure(kind, url, std::move(cause));
    // Only `connect` and `request` are left, and both arise only before the head.
    default: return sending_failure(kind, url, std::move(cause));
  }
}

}  // namespace keelgard::http
