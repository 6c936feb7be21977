/*
 * Finds the authority between "://" and the first '/', '?' or '#', and rebuilds the URL around the
 * mask when that part has an '@'.
 */
#include "text/url.hpp"

namespace keelgard::text {

std::string mask_url_credentials(std::string_view url, std::string_view mask) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_start = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const auto authority = url.substr(authority_start, authority_end == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : authority_end - authority_start);
  // The last '@' ends the credentials: of a:p@q@host, a:p@q@ is replaced, its final '@' included.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start));
  out += mask;
  out += url.substr(authority_start + at + 1);
  return out;
}

}  // namespace keelgard::text
