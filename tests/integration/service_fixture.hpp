#pragma once
// Runs the real service in-process on 127.0.0.1 (a free port) with a given
// configuration, for tests that talk to it over real sockets.

#include <memory>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "server/server.hpp"
#include "support/curl_fetch.hpp"

namespace keelgard::testing {

class RunningService {
 public:
  explicit RunningService(config::Config config);
  ~RunningService();

  std::string url(const std::string& path) const;
  FetchResponse get(const std::string& path, HttpVersion version = HttpVersion::http1,
                    std::vector<std::pair<std::string, std::string>> headers = {}, std::string method = "GET",
                    std::string body = "") const;

 private:
  std::unique_ptr<server::Server> server_;
  std::thread thread_;
  unsigned short port_ = 0;
};

// A configuration whose server binds a free loopback port.
config::Config test_config();

}  // namespace keelgard::testing
