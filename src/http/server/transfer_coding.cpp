/*
 * Gathers the codings of all field values into one list, as if the values were a single
 * comma-separated field, then judges that list by its last entry, its earlier entries and its
 * length.
 */
#include "http/server/transfer_coding.hpp"

#include <boost/beast/core/string.hpp>

#include <vector>

namespace keelgard::http::server {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

TransferCoding classify_transfer_coding(std::span<const std::string_view> values) {
  std::vector<std::string_view> codings;
  for (std::string_view value : values) {
    while (!value.empty()) {
      const auto comma = value.find(',');
      std::string_view element = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      element = trimmed(element.substr(0, element.find(';')));  // parameters do not change the coding
      if (!element.empty()) codings.push_back(element);        // the list syntax allows empty elements
    }
  }
  // Tests the fields, not the codings: a field holding only "," is present, so it goes on to be
  // unframeable.
  if (values.empty()) return TransferCoding::none;
  if (codings.empty() || !boost::beast::iequals(codings.back(), "chunked")) return TransferCoding::unframeable;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (boost::beast::iequals(codings[i], "chunked")) return TransferCoding::unframeable;
  }
  // "gzip, chunked" gets here with two codings and is unsupported; "chunked, gzip" and "chunked,
  // chunked" have already returned.
  return codings.size() == 1 ? TransferCoding::chunked : TransferCoding::unsupported;
}

}  // namespace keelgard::http::server
