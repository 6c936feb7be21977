// The request the pinned Codex CLI really sends (captured by its end-to-end
// test) translated for a chat-only local server: every item and tool kind in
// it is handled, nothing it always sends is refused, and nothing the local
// model can read is dropped on the way.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "translate/chat_request_from_responses.hpp"

namespace keelgard::translate {
namespace {

namespace dom = simdjson::dom;

std::string read_fixture() {
  std::ifstream in(std::string(KEELGARD_SOURCE_DIR) + "/tests/fixtures/responses/codex_exec_request.json",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view string_of(dom::element element, std::string_view key) {
  std::string_view value;
  if (element[key].get_string().get(value) != simdjson::SUCCESS) return {};
  return value;
}

// Kinds the translation has a rule for; anything else in the capture means
// Codex sends something new, to be given a rule before it can go local.
const std::set<std::string, std::less<>> kItemKinds = {"message",          "additional_tools", "reasoning",
                                                       "function_call",    "function_call_output",
                                                       "custom_tool_call", "custom_tool_call_output"};
const std::set<std::string, std::less<>> kToolKinds = {"function", "custom", "namespace"};

struct Declared {
  std::vector<ChatTool> tools;  // every function and custom tool, as the translation should name it
  std::vector<std::string> texts;  // every message text part, in order
};

void declare_tools(dom::array tools, std::optional<std::string_view> name_space, Declared& out) {
  for (dom::element tool : tools) {
    const std::string_view type = string_of(tool, "type");
    EXPECT_TRUE(kToolKinds.contains(type)) << "a tool kind without a rule: " << type;
    const std::string name(string_of(tool, "name"));
    if (type == "namespace") {
      declare_tools(tool["tools"].get_array(), string_of(tool, "name"), out);
    } else if (name_space) {
      out.tools.push_back({namespaced_chat_name(*name_space, name), name, std::string(*name_space), type == "custom"});
    } else {
      out.tools.push_back({name, name, std::nullopt, type == "custom"});
    }
  }
}

Declared declared_in(dom::element request) {
  Declared out;
  dom::array tools;
  if (request["tools"].get_array().get(tools) == simdjson::SUCCESS) declare_tools(tools, std::nullopt, out);
  for (dom::element item : request["input"].get_array()) {
    const std::string_view type = string_of(item, "type");
    EXPECT_TRUE(kItemKinds.contains(type)) << "an item kind without a rule: " << type;
    if (type == "additional_tools") declare_tools(item["tools"].get_array(), std::nullopt, out);
    if (type != "message") continue;
    for (dom::element part : item["content"].get_array()) out.texts.emplace_back(string_of(part, "text"));
  }
  return out;
}

TEST(CodexRequest, TranslatesWithEveryItemAndToolAccountedFor) {
  const std::string body = read_fixture();
  ASSERT_FALSE(body.empty()) << "the captured request is missing";
  dom::parser fixture_parser;
  const dom::element request = fixture_parser.parse(body);
  const Declared declared = declared_in(request);
  ASSERT_FALSE(declared.tools.empty());

  const auto translated = chat_request_from_responses(body, "local-7b");
  ASSERT_TRUE(translated.has_value()) << "Codex's request refused: " << translated.error().reason;
  EXPECT_EQ(translated->tools, declared.tools);

  // Every message's text reaches the chat request, in order, its parts joined
  // as chat reads them; the instructions, when sent, come first.
  dom::parser chat_parser;
  const dom::element chat = chat_parser.parse(translated->body);
  std::string chat_text;
  for (dom::element message : chat["messages"].get_array()) {
    chat_text += std::string(string_of(message, "content")) + "\n";
  }
  std::string expected_text;
  if (const auto instructions = string_of(request, "instructions"); !instructions.empty())
    expected_text += std::string(instructions) + "\n";
  for (const auto& text : declared.texts) expected_text += text + "\n";
  EXPECT_EQ(chat_text, expected_text);

  // Every tool reaches the chat request as a function under its chat name.
  std::vector<std::string> functions;
  for (dom::element tool : chat["tools"].get_array()) functions.emplace_back(string_of(tool["function"], "name"));
  ASSERT_EQ(functions.size(), declared.tools.size());
  for (std::size_t i = 0; i < functions.size(); ++i) EXPECT_EQ(functions[i], declared.tools[i].chat_name);
  EXPECT_TRUE(chat["stream"].get_bool().value());
}

}  // namespace
}  // namespace keelgard::translate
