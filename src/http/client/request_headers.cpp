#include "http/client/request_headers.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "http/request_header_check.hpp"

namespace keelgard::http {
namespace {

// Headers curl would add on its own for a POST; an empty "Name:" line tells
// curl to leave them out.
constexpr std::array<std::string_view, 3> kSuppressedDefaults = {"accept", "expect", "content-type"};

}  // namespace

std::expected<std::vector<std::string>, ClientError> curl_header_lines(const Headers& headers) {
  if (auto refused = refused_request_header(headers)) return std::unexpected(std::move(*refused));
  std::vector<std::string> lines;
  lines.reserve(headers.size() + kSuppressedDefaults.size());
  for (const auto& header : headers) {
    // "Name:" would make curl drop the header; "Name;" is its syntax for an empty value.
    lines.push_back(header.value.empty() ? header.name + ";" : fmt::format("{}: {}", header.name, header.value));
  }
  for (auto name : kSuppressedDefaults)
    if (!headers.contains(name)) lines.push_back(fmt::format("{}:", name));
  return lines;
}

std::expected<CurlHeaderList, ClientError> make_curl_header_list(const std::vector<std::string>& lines) {
  CurlHeaderList list;
  for (const auto& line : lines) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr)
      return std::unexpected(ClientError{ClientErrorKind::builder, "builder error", {"out of memory"}});
    (void)list.release();
    list.reset(extended);
  }
  return list;
}

}  // namespace keelgard::http
