// The secret guard on the request path: one scan of a typical 2 KB request
// and of a 500 KB conversation that holds no secret (the common case, and
// the whole cost the guard adds to it), and the same 500 KB with two keys in
// it. Against it, the same prefilter pass with RE2's set matching, the
// alternative to Hyperscan, to show why the guard is built on Hyperscan.

#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <random>
#include <string>

#include "guard/redaction.hpp"
#include "guard/rules.hpp"
#include "guard/scanner.hpp"

namespace {

namespace guard = keelgard::guard;

// Source code, shell output and prose as a coding assistant's conversation
// carries them, JSON-escaped as on the wire.
std::string conversation(std::size_t bytes) {
  const char* pieces[] = {
      R"({"role":"user","content":"Please fix the failing test in src/parser.cpp, it crashes on empty input."},)",
      R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"bash","arguments":"{\"cmd\":\"cat src/parser.cpp\"}"}}]},)",
      R"({"role":"tool","tool_call_id":"call_1","content":"#include \"parser.hpp\"\n\nstd::expected<Token, Error> Parser::next() {\n  if (pos_ >= text_.size()) return std::unexpected(Error::end);\n  const char c = text_[pos_++];\n  switch (c) {\n    case '{': return Token::open;\n    default: return read_word(c);\n  }\n}\n"},)",
      R"({"role":"tool","tool_call_id":"call_2","content":"commit 9fceb02d0ae598e95dc970b74767f19372d61af8\nAuthor: Dev <dev@example.com>\n  integrity sha512-Qm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFy\n  id 123e4567-e89b-12d3-a456-426614174000\n"},)",
  };
  std::string out = R"({"model":"gpt-5","messages":[)";
  for (std::size_t i = 0; out.size() < bytes; ++i) out += pieces[i % 4];
  out.back() = ']';
  return out + "}";
}

void scan(benchmark::State& state, std::string text) {
  const auto scanner = *guard::Scanner::build({});
  auto scratch = scanner->new_scratch();
  for (auto _ : state) {
    auto findings = scanner->scan(text, scratch);
    benchmark::DoNotOptimize(findings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ScanRequest2KB(benchmark::State& state) { scan(state, conversation(2 * 1024)); }
BENCHMARK(BM_ScanRequest2KB);

void BM_ScanConversation500KB(benchmark::State& state) { scan(state, conversation(500 * 1024)); }
BENCHMARK(BM_ScanConversation500KB);

// Two keys in the conversation: the exact pass runs for their rules, and the
// request is redacted.
void BM_ScanAndRedact500KBWithSecrets(benchmark::State& state) {
  std::string text = conversation(500 * 1024);
  text.insert(text.size() / 3, "AKIAZ7QX2M4K9PLT3VRW");
  text.insert(2 * text.size() / 3, "ghp_0123456789abcdefghijABCDEFGHIJ012345");
  const auto scanner = *guard::Scanner::build({});
  auto scratch = scanner->new_scratch();
  for (auto _ : state) {
    guard::Redaction redaction;
    for (const auto& finding : scanner->scan(text, scratch))
      redaction.add(scanner->rules()[finding.rule].name, finding.in(text));
    auto sent = redaction.redact(text);
    benchmark::DoNotOptimize(sent);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanAndRedact500KBWithSecrets);

void BM_Re2SetConversation500KB(benchmark::State& state) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_max_mem(256 << 20);
  re2::RE2::Set set(options, re2::RE2::UNANCHORED);
  for (const auto& rule : guard::built_in_rules()) set.Add(re2::StringPiece(rule.pattern.data(), rule.pattern.size()), nullptr);
  set.Compile();
  const std::string text = conversation(500 * 1024);
  std::vector<int> hits;
  for (auto _ : state) {
    hits.clear();
    benchmark::DoNotOptimize(set.Match(text, &hits));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Re2SetConversation500KB);

}  // namespace

BENCHMARK_MAIN();
