/*
 * Masks the credentials in a URL's authority and returns a URL without a scheme separator or
 * without credentials unchanged.
 */
#include "server/url_redaction.hpp"

namespace keelgard::server {

std::string redact_url_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_start = scheme_end + 3;
  // Bounding the authority keeps an @ in the path or query from being taken for the end of
  // credentials.
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const auto authority = url.substr(authority_start, authority_end - authority_start);
  // The last @ counts, so a password containing one is hidden whole: u:p@q@host becomes ***@host.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start));
  out += "***";
  out += url.substr(authority_start + at);
  return out;
}

}  // namespace keelgard::server
