/*
 * Decides whether a request may go on: the Host is checked first, then the client key where the
 * gateway and the route ask for one, and last the credential headers are removed. A refusal leaves
 * the request as it came, because its headers are replaced in the final step alone.
 */
#include "server/boundary_check.hpp"

#include "log/log.hpp"
#include "server/host_check.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {

std::optional<http::Response> refuse_at_boundary(const config::ServerConfig& server, const ClientKeyTable& client_keys,
                                                 BoundaryRoute route, http::Request& request) {
  const auto refusal = route.shape->refusal;
  switch (check_host(request.headers, server.bind, server.allowed_hosts)) {
    case HostVerdict::allowed: break;
    case HostVerdict::missing: return refusal(400, "INVALID_REQUEST", "Missing Host header");
    case HostVerdict::malformed: return refusal(400, "INVALID_REQUEST", "Invalid Host header");
    case HostVerdict::not_allowed:
      return refusal(403, "HOST_NOT_ALLOWED",
                            "Host not allowed: keelgard answers to localhost, loopback addresses and the "
                            "names listed in server.allowed_hosts");
  }
  // Without configured keys the headers stay whole, so an Authorization the client sent is still
  // there for the code that builds the upstream call.
  if (client_keys.empty()) return std::nullopt;
  // A browser's preflight carries no credential, and answering it gives nothing away.
  if (route.needs_client_key && request.method != "OPTIONS") {
    const auto client = client_keys.match(request.headers);
    if (!client) {
      return refusal(401, "UNAUTHORIZED",
                            "Missing or unknown client key: send one of server.client_keys as "
                            "\"Authorization: Bearer KEY\" or \"x-api-key: KEY\"");
    }
    KG_DEBUG(log::Target::server, "Client key {}: {} {}", *client, text::one_line(request.method),
             text::one_line(request.path));
  }
  // Runs after the match, which needs the credentials to be present. Preflights and routes that
  // need no key pass here too and lose those headers as well; the remaining ones keep their order.
  http::Headers kept;
  kept.reserve(request.headers.size());
  for (const auto& header : request.headers)
    if (!is_client_credential_header(header.name)) kept.add(header.name, header.value);
  request.headers = std::move(kept);
  return std::nullopt;
}

}  // namespace keelgard::server
