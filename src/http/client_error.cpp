/*
 * Renders a ClientError as text in two forms: diagnostic() names the kind and the outermost cause,
 * while error_chain() gives the text and every cause but no kind.
 */
#include "http/client_error.hpp"

namespace keelgard::http {
namespace {
const char* kind_name(ClientErrorKind kind) {
  switch (kind) {
    case ClientErrorKind::builder: return "Builder";
    case ClientErrorKind::connect: return "Connect";
    case ClientErrorKind::timeout: return "Timeout";
    case ClientErrorKind::request: return "Request";
    case ClientErrorKind::body: return "Body";
    case ClientErrorKind::decode: return "Decode";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "Request";
}
}  // namespace

std::string ClientError::diagnostic() const {
  std::string out = "ClientError { kind: ";
  out += kind_name(kind);
  out += ", text: \"";
  out += text;
  out += "\"";
  // Later causes are left out here; without a cause the source part is missing altogether.
  if (!causes.empty()) {
    out += ", source: \"";
    out += causes.front();
    out += "\"";
  }
  out += " }";
  return out;
}

std::string error_chain(const ClientError& error) {
  std::string line = error.text;
  for (const auto& cause : error.causes) {
    line += " \u2192 ";
    line += cause;
  }
  return line;
}

}  // namespace keelgard::http
