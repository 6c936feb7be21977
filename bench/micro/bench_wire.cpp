// Reading and writing a large chat-completion body: 200 messages, about 500 KB.

#include <benchmark/benchmark.h>

#include <string>

#include "dialects/chat/request_reader.hpp"
#include "dialects/chat/request_writer.hpp"

namespace {

// Text that looks like a coding conversation: code, quotes, line feeds, tabs
// and some non-ASCII, so escaping and decoding both have work to do. The
// non-ASCII comes \u-escaped, as Python's json module writes it, or as
// UTF-8, as JavaScript's JSON.stringify does.
enum class NonAscii { escaped, utf8 };

std::string message_text(std::size_t index, std::size_t size, NonAscii non_ascii) {
  static const std::string kChunk =
      "Here is the function:\\n```cpp\\nint add(int a, int b) {\\n\\treturn a + b;  // \\\"sum\\\"\\n}\\n```\\n"
      "It returns the sum \\u2014 na\\u00efve but fine. Let me know if you want a r\\u00e9sum\\u00e9 of it. ";
  static const std::string kUtf8Chunk =
      "Here is the function:\\n```cpp\\nint add(int a, int b) {\\n\\treturn a + b;  // \\\"sum\\\"\\n}\\n```\\n"
      "It returns the sum \xE2\x80\x94 na\xC3\xAFve but fine. Let me know if you want a r\xC3\xA9sum\xC3\xA9 of it. ";
  const std::string& chunk = non_ascii == NonAscii::escaped ? kChunk : kUtf8Chunk;
  std::string text = "Message " + std::to_string(index) + ": ";
  while (text.size() < size) text += chunk;
  return text;
}

std::string conversation_body(std::size_t messages, std::size_t text_size, std::string_view seed,
                              NonAscii non_ascii = NonAscii::escaped) {
  std::string body = R"({"model":"gpt-4o","temperature":0.2,"stream":false,"messages":[)";
  body += R"({"role":"system","content":"You are a helpful assistant."})";
  for (std::size_t i = 1; i < messages; ++i) {
    body += ',';
    body += R"({"role":")";
    body += i % 2 == 1 ? "user" : "assistant";
    body += R"(","content":")" + message_text(i, text_size, non_ascii) + "\"}";
  }
  body += R"(],"tools":[{"type":"function","function":{"name":"run","description":"Run a command",)"
          R"("parameters":{"type":"object","properties":{"cmd":{"type":"string"}},"required":["cmd"]}}}],)"
          R"("seed":)";
  body += seed;
  body += R"(,"user":"bench"})";
  return body;
}

const std::string& body() {
  static const std::string kBody = conversation_body(200, 2500, "42");
  return kBody;
}

// The same conversation as JavaScript clients write it.
const std::string& utf8_body() {
  static const std::string kBody = conversation_body(200, 2500, "42", NonAscii::utf8);
  return kBody;
}

// The same with an integer wider than 64 bits, which takes the validator's
// slower second pass.
const std::string& wide_integer_body() {
  static const std::string kBody = conversation_body(200, 2500, "18446744073709551617");
  return kBody;
}

void BM_ReadRequest(benchmark::State& state) {
  keelgard::dialects::chat::ChatRequestReader reader;
  for (auto _ : state) {
    auto request = reader.read(body());
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_ReadRequest);

void BM_ReadRequestFreshReader(benchmark::State& state) {
  for (auto _ : state) {
    auto request = keelgard::dialects::chat::read_chat_completion_request(body());
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_ReadRequestFreshReader);

void BM_ReadRequestWideInteger(benchmark::State& state) {
  keelgard::dialects::chat::ChatRequestReader reader;
  for (auto _ : state) {
    auto request = reader.read(wide_integer_body());
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wide_integer_body().size()));
}
BENCHMARK(BM_ReadRequestWideInteger);

void BM_WriteRequest(benchmark::State& state) {
  const auto request = keelgard::dialects::chat::read_chat_completion_request(body()).value();
  for (auto _ : state) {
    auto text = keelgard::dialects::chat::to_json(request);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_WriteRequest);

// The work of one forwarded request, as the service does it: read the
// client's body, write it back out, copying the messages that pass unchanged.
void read_and_write(benchmark::State& state, const std::string& body) {
  keelgard::dialects::chat::ChatRequestReader reader;
  keelgard::dialects::chat::MessageSources sources;
  for (auto _ : state) {
    auto request = reader.read(body, &sources);
    auto text = keelgard::dialects::chat::to_json(*request, {}, keelgard::dialects::chat::StreamUsage::as_sent, &sources);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_ReadAndWriteRequest(benchmark::State& state) { read_and_write(state, body()); }
BENCHMARK(BM_ReadAndWriteRequest);

void BM_ReadAndWriteRequestUtf8(benchmark::State& state) { read_and_write(state, utf8_body()); }
BENCHMARK(BM_ReadAndWriteRequestUtf8);

}  // namespace

BENCHMARK_MAIN();
