#include "http/client/curl_failure.hpp"

#include <gtest/gtest.h>

namespace keelgard::http {
namespace {

TEST(ClassifyCurlCode, MapsEachFailureToItsKind) {
  using K = ClientErrorKind;
  using P = TransferPhase;
  struct Case {
    CURLcode code;
    TransferPhase phase;
    ClientErrorKind kind;
  };
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT, P::awaiting_head, K::connect},
      {CURLE_COULDNT_RESOLVE_HOST, P::awaiting_head, K::connect},
      {CURLE_RECV_ERROR, P::awaiting_head, K::connect},
      {CURLE_SEND_ERROR, P::awaiting_head, K::connect},
      {CURLE_GOT_NOTHING, P::awaiting_head, K::connect},
      {CURLE_SSL_CONNECT_ERROR, P::awaiting_head, K::connect},
      {CURLE_OPERATION_TIMEDOUT, P::awaiting_head, K::timeout},
      {CURLE_OPERATION_TIMEDOUT, P::reading_body, K::timeout},
      {CURLE_URL_MALFORMAT, P::awaiting_head, K::builder},
      {CURLE_UNSUPPORTED_PROTOCOL, P::awaiting_head, K::builder},
      {CURLE_BAD_CONTENT_ENCODING, P::reading_body, K::decode},
      {CURLE_RECV_ERROR, P::reading_body, K::body},
      {CURLE_PARTIAL_FILE, P::reading_body, K::body},
      {CURLE_WEIRD_SERVER_REPLY, P::awaiting_head, K::request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.code));
    EXPECT_EQ(classify_curl_code(c.code, c.phase), c.kind);
  }
}

TEST(CurlFailure, NamesTheUrlWithoutCredentialsAndKeepsCurlsTextAsTheCause) {
  const auto error = curl_failure(CURLE_COULDNT_CONNECT, TransferPhase::awaiting_head,
                                  "http://user:secret@127.0.0.1:1/v1/chat/completions",
                                  "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server\n");
  EXPECT_EQ(error.kind, ClientErrorKind::connect);
  EXPECT_EQ(error.text, "error sending request for url (http://127.0.0.1:1/v1/chat/completions)");
  EXPECT_EQ(error.causes, std::vector<std::string>{
                              "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"});
}

TEST(CurlFailure, FallsBackToCurlsGenericTextWithoutDetail) {
  const auto error = curl_failure(CURLE_PARTIAL_FILE, TransferPhase::reading_body, "http://h/", "");
  EXPECT_EQ(error.text, "error reading a body from connection");
  EXPECT_EQ(error.causes, std::vector<std::string>{curl_easy_strerror(CURLE_PARTIAL_FILE)});
}

TEST(RedactUrl, RemovesOnlyTheUserInformation) {
  EXPECT_EQ(redact_url("https://u:p@api.example.com/v1?a=b@c"), "https://api.example.com/v1?a=b@c");
  EXPECT_EQ(redact_url("http://api.example.com/v1/x@y"), "http://api.example.com/v1/x@y");
  EXPECT_EQ(redact_url("not a url"), "not a url");
}

TEST(ErrorChain, JoinsTheTextAndEveryCause) {
  EXPECT_EQ(error_chain(ClientError{ClientErrorKind::connect, "A", {}}), "A");
  EXPECT_EQ(error_chain(ClientError{ClientErrorKind::connect, "A", {"B", "C"}}), "A \u2192 B \u2192 C");
  EXPECT_EQ(error_chain(ClientError{ClientErrorKind::body, "A", {""}}), "A \u2192 ");
}

}  // namespace
}  // namespace keelgard::http
