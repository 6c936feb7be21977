// Reading a large Messages body and writing the local attempt's body from it:
// 200 turns of text blocks, tool calls and tool results, about 500 KB.

#include <benchmark/benchmark.h>

#include <string>

#include "dialects/messages/request_reader.hpp"
#include "dialects/messages/request_writer.hpp"
#include "intent/truncation.hpp"

namespace {

// Text that looks like a coding conversation, with escapes to decode.
std::string turn_text(std::size_t index, std::size_t size) {
  static const std::string kChunk =
      "Here is the function:\\n```cpp\\nint add(int a, int b) {\\n\\treturn a + b;  // \\\"sum\\\"\\n}\\n```\\n"
      "It returns the sum \\u2014 na\\u00efve but fine. ";
  std::string text = "Turn " + std::to_string(index) + ": ";
  while (text.size() < size) text += kChunk;
  return text;
}

// Every fourth turn pair is a tool call and its result, as an agent's are.
std::string conversation_body(std::size_t turns, std::size_t text_size) {
  std::string body = R"({"model":"claude-sonnet-4-5","max_tokens":8192,"stream":true,)"
                     R"("system":[{"type":"text","text":"You are a coding agent.","cache_control":{"type":"ephemeral"}}],)"
                     R"("messages":[)";
  for (std::size_t i = 0; i < turns; ++i) {
    if (i > 0) body += ',';
    const bool user = i % 2 == 0;
    const std::string id = "toolu_" + std::to_string(i);
    if (i % 8 == 1) {
      body += R"({"role":"assistant","content":[{"type":"text","text":")" + turn_text(i, text_size / 2) +
              R"("},{"type":"tool_use","id":")" + id + R"(","name":"Bash","input":{"command":"make test"}}]})";
    } else if (i % 8 == 2) {
      body += R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_)" + std::to_string(i - 1) +
              R"(","content":")" + turn_text(i, text_size) + R"("}]})";
    } else {
      body += std::string(R"({"role":")") + (user ? "user" : "assistant") + R"(","content":[{"type":"text","text":")" +
              turn_text(i, text_size) + R"("}]})";
    }
  }
  body += R"(],"tools":[{"name":"Bash","description":"Run a command","input_schema":{"type":"object"}}],)"
          R"("metadata":{"user_id":"bench"}})";
  return body;
}

const std::string& body() {
  static const std::string kBody = conversation_body(200, 2500);
  return kBody;
}

void BM_ReadMessagesRequest(benchmark::State& state) {
  keelgard::dialects::messages::RequestReader reader;
  for (auto _ : state) {
    auto request = reader.read(body());
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_ReadMessagesRequest);

// What a fast-routed attempt costs on top of reading: the cut and the body.
void BM_WriteLocalAttempt(benchmark::State& state) {
  const auto request = keelgard::dialects::messages::read_messages_request(body());
  for (auto _ : state) {
    auto kept = keelgard::intent::kept_for_local(request->view.conversation, 6144, request->view.pinned_size);
    auto written = keelgard::dialects::messages::write_request(body(), *request, {"local-model", std::move(kept)});
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_WriteLocalAttempt);

void BM_WriteWholeConversation(benchmark::State& state) {
  const auto request = keelgard::dialects::messages::read_messages_request(body());
  for (auto _ : state) {
    auto written = keelgard::dialects::messages::write_request(body(), *request, {"claude-sonnet-4-5", std::nullopt});
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_WriteWholeConversation);

}  // namespace

BENCHMARK_MAIN();
