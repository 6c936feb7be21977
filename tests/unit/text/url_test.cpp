#include "text/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keelgard::text {
namespace {

TEST(MaskUrlCredentials, ReplacesOnlyTheUserInformation) {
  struct Case {
    std::string url, mask, shown;
  };
  const std::vector<Case> cases = {
      {"https://user:secret@api.example.com/v1", "***@", "https://***@api.example.com/v1"},
      {"https://u:p@api.example.com/v1?a=b@c", "", "https://api.example.com/v1?a=b@c"},
      {"https://a@b:c@host.example", "***@", "https://***@host.example"},  // the last @ ends them
      {"https://api.example.com/v1?x=a@b", "***@", "https://api.example.com/v1?x=a@b"},
      {"http://api.example.com/v1/x@y", "", "http://api.example.com/v1/x@y"},
      {"http://127.0.0.1:8081/v1", "***@", "http://127.0.0.1:8081/v1"},
      {"not a url", "***@", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url_credentials(c.url, c.mask), c.shown) << c.url;
}

}  // namespace
}  // namespace keelgard::text
