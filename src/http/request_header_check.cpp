/*
 * Goes through the caller's headers in order and stops at the first that fails, so the error names
 * one header even when several are bad. Each name is checked against the grammar, then its value,
 * then the list of framing headers; an empty set passes.
 */
#include "http/request_header_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "http/field_syntax.hpp"

namespace keelgard::http {
namespace {

constexpr std::array<std::string_view, 3> kFramingHeaders = {"content-length", "transfer-encoding", "connection"};

ClientError refused_header(std::string_view name, std::string_view reason) {
  return ClientError{ClientErrorKind::builder, "builder error", {fmt::format("{}: {}", reason, name)}};
}

}  // namespace

std::optional<ClientError> refused_request_header(const Headers& headers) {
  for (const auto& header : headers) {
    if (!is_field_name(header.name)) return refused_header(header.name, "invalid header name");
    // The error text gets the header's name only, not the rejected value.
    if (!is_field_value(header.value)) return refused_header(header.name, "invalid header value");
    if (std::find(kFramingHeaders.begin(), kFramingHeaders.end(), header.name) != kFramingHeaders.end())
      return refused_header(header.name, "header is set by the client itself");
  }
  return std::nullopt;
}

}  // namespace keelgard::http
