/*
 * Checks how request URLs are put together: a remote base gets the whole path of the route, a
 * local endpoint already ends in /messages and gets only what count_tokens adds, and the client's
 * query comes last in both.
 */
#include "dialects/messages/urls.hpp"

#include <gtest/gtest.h>

namespace keelgard::dialects::messages {
namespace {

TEST(Urls, RemoteBaseGetsTheRoutesPathAndTheClientsQuery) {
  EXPECT_EQ(remote_url("https://api.anthropic.com/v1", Route::messages, "?beta=true"),
            "https://api.anthropic.com/v1/messages?beta=true");
  EXPECT_EQ(remote_url("http://127.0.0.1:9/v1", Route::count_tokens, ""), "http://127.0.0.1:9/v1/messages/count_tokens");
}

TEST(Urls, LocalEndpointIsTheMessagesUrlItself) {
  EXPECT_EQ(local_url("http://127.0.0.1:8081/v1/messages", Route::messages, "?beta=true"),
            "http://127.0.0.1:8081/v1/messages?beta=true");
  EXPECT_EQ(local_url("http://127.0.0.1:8081/v1/messages", Route::count_tokens, "?beta=true"),
            "http://127.0.0.1:8081/v1/messages/count_tokens?beta=true");
}

}  // namespace
}  // namespace keelgard::dialects::messages
