#pragma once
// Messages bodies for the tests, written as the JSON a client sends.

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace keelgard::dialects::messages::test {

inline std::string text_of(std::size_t bytes, char fill = 'x') { return std::string(bytes, fill); }

inline std::string user(std::string_view text) {
  return fmt::format(R"({{"role":"user","content":"{}"}})", text);
}
inline std::string assistant(std::string_view text) {
  return fmt::format(R"({{"role":"assistant","content":"{}"}})", text);
}
// An assistant turn that calls a tool; `input` is JSON.
inline std::string tool_call(std::string_view id, std::string_view input) {
  return fmt::format(R"({{"role":"assistant","content":[{{"type":"tool_use","id":"{}","name":"bash","input":{}}}]}})",
                     id, input);
}
// A user turn holding only the tool's result.
inline std::string tool_result(std::string_view id, std::string_view text) {
  return fmt::format(
      R"({{"role":"user","content":[{{"type":"tool_result","tool_use_id":"{}","content":"{}"}}]}})", id, text);
}

inline std::string body(std::initializer_list<std::string> messages, std::string_view system = {}) {
  std::string out = R"({"model":"claude-x","max_tokens":1024,)";
  if (!system.empty()) out += fmt::format(R"("system":"{}",)", system);
  out += R"("messages":[)";
  bool first = true;
  for (const auto& message : messages) {
    if (!first) out += ',';
    first = false;
    out += message;
  }
  out += "]}";
  return out;
}

}  // namespace keelgard::dialects::messages::test
