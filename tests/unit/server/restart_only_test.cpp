/*
 * Checks what happens on a reload to settings that can only change with a restart. The call
 * compares the running config with the next one, writes the running values back into the next one
 * and returns the names of the settings it put back. Other changes must stay in place and go
 * unnamed.
 */
#include "server/restart_only.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace keelgard::server {
namespace {

TEST(RestartOnlySettings, EachChangedOneIsNamedAndGetsItsRunningValueBack) {
  struct Case {
    const char* name;
    // Has to set a value that differs from the default. Otherwise the setting would not count as
    // changed and its name would be absent from the result.
    std::function<void(config::Config&)> change;
  };
  const Case cases[] = {
      {"server.bind", [](auto& c) { c.server.bind = "127.0.0.1:9999"; }},
      {"server.max_connections", [](auto& c) { c.server.max_connections = 1; }},
      {"server.max_requests_in_flight", [](auto& c) { c.server.max_requests_in_flight = 1; }},
      {"server.client_header_timeout_secs", [](auto& c) { c.server.client_header_timeout_secs = 1; }},
      {"server.client_body_timeout_secs", [](auto& c) { c.server.client_body_timeout_secs = 1; }},
      {"server.client_write_timeout_secs", [](auto& c) { c.server.client_write_timeout_secs = 1; }},
      {"server.max_header_bytes", [](auto& c) { c.server.max_header_bytes = 1; }},
      {"server.max_header_count", [](auto& c) { c.server.max_header_count = 1; }},
      {"server.upstream_timeout_secs", [](auto& c) { c.server.upstream_timeout_secs = 1; }},
      {"server.max_upstream_body_bytes", [](auto& c) { c.server.max_upstream_body_bytes = 1; }},
      {"logging.level", [](auto& c) { c.logging.level = "debug"; }},
      {"logging.format", [](auto& c) { c.logging.format = "json"; }},
      {"logging.file", [](auto& c) { c.logging.file = "other.log"; }},
      {"logging.include_request_id", [](auto& c) { c.logging.include_request_id = false; }},
  };
  // The running config is all defaults, so the config expected after each call is the defaults
  // plus the new upstream_url.
  const config::Config running;
  for (const auto& c : cases) {
    config::Config next;
    c.change(next);
    next.server.upstream_url = "http://127.0.0.1:1/v1";  // a change a reload makes
    // This call also changes next, so it must come before the comparison below. Exactly one name
    // is expected, as each case changes one such setting.
    EXPECT_EQ(keep_restart_only_settings(running, next), std::vector<std::string>{c.name});
    config::Config expected;
    expected.server.upstream_url = "http://127.0.0.1:1/v1";
    // Comparing whole configs catches a setting that was not put back, as well as a reloadable one
    // that was undone by mistake.
    EXPECT_EQ(next, expected) << c.name;
  }
}

TEST(RestartOnlySettings, NoneChangedNamesNone) {
  const config::Config running;
  config::Config next;
  next.routing.confidence_threshold = 0.5F;
  EXPECT_EQ(keep_restart_only_settings(running, next), std::vector<std::string>{});
  EXPECT_EQ(next.routing.confidence_threshold, 0.5F);
}

}  // namespace
}  // namespace keelgard::server
