#include "http/client/request_headers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "http/field_syntax.hpp"

namespace keelgard::http {
namespace {

// Framing is curl's job; a caller's Content-Length or Transfer-Encoding
// could contradict the body actually sent and desynchronise the connection.
constexpr std::array<std::string_view, 3> kFramingHeaders = {"content-length", "transfer-encoding", "connection"};

// Headers curl would add on its own for a POST; an empty "Name:" line tells
// curl to leave them out.
constexpr std::array<std::string_view, 3> kSuppressedDefaults = {"accept", "expect", "content-type"};

ClientError refused_header(std::string_view name, std::string_view reason) {
  return ClientError{ClientErrorKind::builder, "builder error", {fmt::format("{}: {}", reason, name)}};
}

}  // namespace

std::expected<std::vector<std::string>, ClientError> curl_header_lines(const Headers& headers) {
  std::vector<std::string> lines;
  lines.reserve(headers.size() + kSuppressedDefaults.size());
  for (const auto& header : headers) {
    if (!is_field_name(header.name)) return std::unexpected(refused_header(header.name, "invalid header name"));
    if (!is_field_value(header.value)) return std::unexpected(refused_header(header.name, "invalid header value"));
    if (std::find(kFramingHeaders.begin(), kFramingHeaders.end(), header.name) != kFramingHeaders.end())
      return std::unexpected(refused_header(header.name, "header is set by the client itself"));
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
