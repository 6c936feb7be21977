/*
 * Turns an error of any kind into the texts, status and JSON answer that callers use. What depends
 * on the kind alone comes from one constant table, and what depends on the carried value is found
 * by visiting the variant. The JSON answer is built from these same lookups, so its status, code
 * and message agree.
 */
#include "error/error.hpp"

#include "json/json_writer.hpp"
#include "types/overloaded.hpp"

namespace keelgard::error {
namespace {

struct KindInfo {
  const char* name;
  const char* prefix;
  unsigned status;
  const char* code;
};

const KindInfo& info(Error::Kind kind) {
  // The enumerator's value is the index, so rows must stand in the order of Error::Kind. Json has
  // the value 2 and gets the third row: status 400, "JSON_ERROR". A kind added in the middle of
  // the enum needs its row at the same place.
  static constexpr KindInfo kTable[] = {
      {"Config", "Configuration error: ", 500, "CONFIG_ERROR"},
      {"Http", "HTTP request error: ", 502, "HTTP_ERROR"},
      {"Json", "JSON error: ", 400, "JSON_ERROR"},
      {"Llm", "LLM inference error: ", 502, "LLM_ERROR"},
      {"Intent", "Intent classification error: ", 500, "INTENT_ERROR"},
      {"Image", "Image processing error: ", 422, "IMAGE_ERROR"},
      {"Io", "IO error: ", 500, "IO_ERROR"},
      {"Timeout", "Timeout error: ", 504, "TIMEOUT_ERROR"},
      {"InvalidRequest", "Invalid request: ", 400, "INVALID_REQUEST"},
      {"Upstream", "Upstream error: ", 502, "UPSTREAM_ERROR"},
      {"Routing", "Routing error: ", 500, "ROUTING_ERROR"},
      {"ToolExecution", "Tool execution error: ", 500, "TOOL_EXECUTION_ERROR"},
  };
  return kTable[static_cast<std::size_t>(kind)];
}

}  // namespace

unsigned Error::status() const { return info(kind_).status; }
const char* Error::code() const { return info(kind_).code; }
const char* Error::variant_name() const { return info(kind_).name; }

std::string Error::text() const {
  std::string out = info(kind_).prefix;
  // The visit needs a handler for every alternative, so a new one in Value must be added here and
  // in diagnostic().
  std::visit(types::Overloaded{
                 [&](const config::ConfigError& e) { out += e.text(); },
                 [&](const http::ClientError& e) { out += e.text; },
                 [&](const Message& m) { out += m.text; },
                 [&](const Carried& c) { out += c.text; },
             },
             value_);
  return out;
}

std::string Error::diagnostic() const {
  std::string out = info(kind_).name;
  out += '(';
  std::visit(types::Overloaded{
                 [&](const config::ConfigError& e) { out += e.diagnostic(); },
                 [&](const http::ClientError& e) { out += e.diagnostic(); },
                 [&](const Message& m) { out += config::quoted(m.text); },
                 [&](const Carried& c) { out += config::quoted(c.text); },
             },
             value_);
  out += ')';
  return out;
}

// The message is text(), not diagnostic(), so clients see the prefix wording without the variant
// name.
http::Response Error::to_response() const {
  std::string body;
  json::Writer w(body);
  w.begin_object().key("error").begin_object();
  w.key("code").string(code());
  w.key("message").string(text());
  w.end_object().end_object();
  return http::Response::with_body(status(), "application/json", std::move(body));
}

}  // namespace keelgard::error
