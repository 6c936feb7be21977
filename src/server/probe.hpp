#pragma once
// A fire-and-forget reachability check of an upstream host, started after a
// remote call failed, so the log tells "host down" apart from "request bad".

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <string>

namespace keelgard::server {

// Starts a background TCP connect to `target` ("host:port") and logs whether
// it was reachable, unreachable, or timed out. Returns at once.
void probe_upstream(const boost::asio::any_io_executor& executor, std::string target,
                    std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace keelgard::server
