/*
 * Answers health requests with a fixed JSON body and status 200, consulting no state.
 */
#include "server/health_endpoint.hpp"

namespace keelgard::server {

http::Response health_handler() {
  return http::Response::with_body(200, "application/json",
                                   R"({"service":"keelgard","status":"healthy","version":"0.1.0"})");
}

}  // namespace keelgard::server
