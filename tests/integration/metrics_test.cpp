// /metrics and the usage ledger over real traffic: every kind of request
// lands in its series and in one ledger row, the totals agree with /stats,
// and the text passes Prometheus' own checker whatever model names clients
// send.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "service_fixture.hpp"
#include "unit/usage/ledger_test_support.hpp"
#include "usage/ledger_reader.hpp"

namespace keelgard::testing {
namespace {

// A whole chat answer with no choices; only the two token counts matter to these tests.
std::string chat_answer(int input, int output) {
  return R"({"id":"c1","object":"chat.completion","choices":[],"usage":{"prompt_tokens":)" + std::to_string(input) +
         R"(,"completion_tokens":)" + std::to_string(output) + "}}";
}

// Sample lines of an exposition by their series text; comments left out.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> result;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    // Splits at the last blank because a label value may contain blanks itself.
    // `keelgard_fallbacks_total{reason="context_overflow"} 1` becomes the whole text up to the
    // brace as key and 1 as value. This relies on lines without a timestamp after the value.
    const auto blank = line.rfind(' ');
    result[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return result;
}

// Sum of every sample of `name` whose series holds all of `parts`.
double sum_of(const std::map<std::string, double>& all, const std::string& name,
              std::initializer_list<std::string> parts = {}) {
  // Gives 0 when nothing matches, so a missing series looks like one that stands at zero.
  double sum = 0;
  for (const auto& [series, value] : all) {
    // Requiring the brace right after the name keeps out longer names that merely start with it;
    // the second test admits a series without labels.
    if (!series.starts_with(name + "{") && series != name) continue;
    bool matches = true;
    // The parts are plain text, so a caller should include the quotes: `route="local"` matches
    // neither `route="explicit_local"` nor `route="local_then_remote"`.
    for (const auto& part : parts) matches = matches && series.find(part) != std::string::npos;
    if (matches) sum += value;
  }
  return sum;
}

// A counter of /stats: `key` inside the object that starts at `object`.
std::uint64_t stats_value(const std::string& document, const std::string& object, const std::string& key) {
  const auto start = document.find("\"" + object + "\":{");
  // A missing object or key gives the largest 64-bit value instead of 0, so it cannot pass for a
  // counter that stands at zero.
  if (start == std::string::npos) return ~std::uint64_t{0};
  std::smatch match;
  // The search runs from the object to the end of the document, not to the object's end, so the
  // key has to exist in the object asked for.
  const std::string rest = document.substr(start);
  // The quote before the key keeps "input_tokens" from matching the end of "stream_input_tokens".
  // The key goes into the pattern as it is and must not hold regex characters.
  const std::regex pattern("[{,]\"" + key + "\":([0-9]+)");
  if (!std::regex_search(rest, match, pattern)) return ~std::uint64_t{0};
  return std::stoull(match[1]);
}

// The scripted servers choose their answer by the request's path and body, so one running service
// can serve all kinds of traffic in a test. Metrics, /stats and ledger are then three views of the
// same requests, and the tests check them against each other.
class MetricsTest : public ChatServiceTest {
 protected:
  config::Config metrics_config() {
    auto config = configure();
    config.usage.enabled = true;
    config.usage.database = ledger_path().string();
    config.server.messages_upstream_url = remote_.url("/v1");
    // Gives gpt-4o an upstream with a name, which the ledger rows show as "remote". claude-x is
    // configured nowhere and its rows show "catch_all".
    config.upstreams.push_back({"remote", remote_.url("/v1"), std::nullopt, std::nullopt, {"gpt-4o"}});
    return config;
  }
  void SetUp() override {
    // The overflow text is looked for first, so such a request gets the 400 whether streamed or
    // not. A whole local answer reports 3 tokens in and 2 out, a streamed one 4 and 9.
    local_.respond_with([](const RecordedRequest& request) {
      if (request.body.find("who are you") != std::string::npos)
        return Script::json(400, R"({"error":{"message":"maximum context length exceeded"}})");
      if (request.body.find("\"stream\":true") != std::string::npos)
        return Script::event_stream({"data: {\"choices\":[]}\n\n",
                                     "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":9}}\n\n",
                                     "data: [DONE]\n\n"});
      return Script::json(200, chat_answer(3, 2));
    });
    // The two dialects count cached tokens differently. The Messages answer lists them beside its
    // input, 21 + 30 + 5 = 56 prompt tokens in all, while the 40 of the Responses answer already
    // include the 10 cached ones. The embeddings answer reports no usage.
    remote_.respond_with([](const RecordedRequest& request) {
      if (request.target.starts_with("/v1/messages"))
        return Script::json(200, R"({"id":"m","type":"message","content":[],"usage":{"input_tokens":21,)"
                                 R"("cache_read_input_tokens":30,"cache_creation_input_tokens":5,"output_tokens":8}})");
      if (request.target.starts_with("/v1/responses"))
        return Script::json(200, R"({"id":"r","object":"response","output":[],"usage":{"input_tokens":40,)"
                                 R"("input_tokens_details":{"cached_tokens":10},"output_tokens":6}})");
      if (request.target.starts_with("/v1/embeddings")) return Script::json(200, R"({"data":[]})");
      if (request.body.find("\"stream\":true") != std::string::npos)
        return Script::event_stream({"data: {\"choices\":[]}\n\n",
                                     "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":50}}\n\n",
                                     "data: [DONE]\n\n"});
      return Script::json(200, chat_answer(12, 34));
    });
    service_ = std::make_unique<RunningService>(metrics_config());
  }

  std::filesystem::path ledger_path() const { return scratch_.path() / "usage.db"; }

  // Ends serving, which commits the ledger's last rows, and reads them all.
  std::vector<usage::LedgerEntry> rows_after_stop() {
    // The service no longer answers after this, so /metrics and /stats must be read before the
    // call. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value; if the ledger does not open, the result is empty.
    service_->shut_down();
    EXPECT_TRUE(service_->wait_stopped(std::chrono::seconds(30)));
    std::vector<usage::LedgerEntry> rows;
    const auto reader = usage::LedgerReader::open(ledger_path());
    EXPECT_TRUE(reader) << reader.error();
    if (reader) EXPECT_TRUE(reader->each_since(0, [&](const usage::LedgerEntry& e) { rows.push_back(e); }));
    return rows;
  }

  // Waits until /metrics has counted `count` requests: streams end after
  // their answer reached the client.
  std::map<std::string, double> settled_metrics(double count) {
    // Sleeps at most 100 times 10 ms, then returns what is there, so a count that falls short
    // shows up in the caller's comparison and not as a hang. It can poll freely because fetching
    // /metrics adds nothing to the requests total.
    for (int i = 0; i < 100 && sum_of(samples(service_->get("/metrics").body), "keelgard_requests_total") < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return samples(service_->get("/metrics").body);
  }

  FetchResponse post(const std::string& path, const std::string& body, HeaderFields headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return service_->get(path, GetParam(), std::move(headers), "POST", body);
  }

  // Every kind of request once: remote, fast local, explicit local, a
  // fallback, a bypass, streamed remote and local, Messages, Responses and a
  // pass-through. Gives how many requests the chat-like routes handled.
  int send_mixed_traffic() {
    EXPECT_EQ(post("/v1/chat/completions", chat_body("gpt-4o", "please explain this function")).status, 200);
    EXPECT_EQ(post("/v1/chat/completions", chat_body("gpt-4o", "ls -la in the repo")).status, 200);
    EXPECT_EQ(post("/v1/chat/completions", chat_body(kLocalModel, "please explain")).status, 200);
    // The local script answers this text with the overflow error, so it is the one request that
    // falls back.
    EXPECT_EQ(post("/v1/chat/completions", chat_body("gpt-4o", "who are you?")).status, 200);
    // Without the header this shell command would be fast-routed; it shows that a bypass has a
    // route of its own.
    EXPECT_EQ(post("/v1/chat/completions", chat_body("gpt-4o", "ls"), {{"x-keelgard-bypass", "true"}}).status, 200);
    EXPECT_EQ(post("/v1/chat/completions", chat_body("gpt-4o", "please explain", R"(,"stream":true)")).status, 200);
    EXPECT_EQ(post("/v1/chat/completions", chat_body(kLocalModel, "hello", R"(,"stream":true)")).status, 200);
    EXPECT_EQ(post("/v1/messages",
                   R"({"model":"claude-x","max_tokens":8,"messages":[{"role":"user","content":"please explain"}]})")
                  .status,
              200);
    EXPECT_EQ(post("/v1/responses", R"({"model":"gpt-4o","input":"please explain this function"})").status, 200);
    EXPECT_EQ(post("/v1/embeddings", R"({"model":"text-embedding-3-small","input":"x"})").status, 200);
    // Ten posts less the embeddings one, which is passed through. Keep this in step with the list
    // above, as both tests derive their totals from it.
    return 9;
  }

  usage::testing::ScratchFolder scratch_;
};

TEST_P(MetricsTest, MixedTrafficLandsInItsSeriesAndAgreesWithStats) {
  const int handled = send_mixed_traffic();
  const auto metrics = service_->get("/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string document = stats();

  // Streams end after their answer reached the client: the counts may trail
  // it by a moment.
  for (int i = 0; i < 100 && sum_of(samples(service_->get("/metrics").body), "keelgard_requests_total") < handled + 1;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto settled = samples(service_->get("/metrics").body);

  // Builds the full series text, which is the key in the map, so the order of the labels must be
  // that of the exposition. at() throws on a missing series, which fails the test.
  const auto ok = [](const std::string& dialect, const std::string& route, const std::string& model) {
    return "keelgard_requests_total{dialect=\"" + dialect + "\",route=\"" + route + "\",model=\"" + model +
           "\",status_class=\"2xx\"}";
  };
  EXPECT_EQ(settled.at(ok("chat", "remote", "gpt-4o")), 2);  // whole and streamed
  // Labelled with the model that answered, although the client asked for gpt-4o. The fallback
  // below keeps gpt-4o, because the remote side answered it.
  EXPECT_EQ(settled.at(ok("chat", "local", kLocalModel)), 1);
  EXPECT_EQ(settled.at(ok("chat", "explicit_local", kLocalModel)), 2);
  EXPECT_EQ(settled.at(ok("chat", "local_then_remote", "gpt-4o")), 1);
  EXPECT_EQ(settled.at(ok("chat", "bypass", "gpt-4o")), 1);
  EXPECT_EQ(settled.at(ok("messages", "remote", "claude-x")), 1);
  EXPECT_EQ(settled.at(ok("responses", "remote", "gpt-4o")), 1);
  EXPECT_EQ(settled.at(ok("other", "passthrough", "text-embedding-3-small")), 1);
  EXPECT_EQ(settled.at("keelgard_fallbacks_total{reason=\"context_overflow\"}"), 1);
  // No request is left open, and the fetch of /metrics does not count itself. The connection gauge
  // is at least 1, as the fetch needs a connection.
  EXPECT_EQ(sum_of(settled, "keelgard_requests_in_flight"), 0);
  EXPECT_GE(sum_of(settled, "keelgard_connections_open"), 1);
  EXPECT_GT(sum_of(settled, "process_resident_memory_bytes"), 0);

  // Every request the dialect routes counted, and every token /stats counted.
  const double routed = sum_of(settled, "keelgard_requests_total") -
                        sum_of(settled, "keelgard_requests_total", {"route=\"passthrough\""});
  EXPECT_EQ(routed, handled);
  // The pattern covers the whole document, so replacing the match leaves just the digits. That
  // needs a document on one line, since the dot does not match a line break. Without a match the
  // text stays as it is and stoull throws.
  const auto requests_processed = std::stoull(std::regex_replace(
      document, std::regex(R"(.*"requests_processed":([0-9]+).*)"), "$1"));
  EXPECT_EQ(routed, static_cast<double>(requests_processed));
  // Read again after the metrics have settled, because the first document may have been taken
  // before the streams' tokens were added.
  const std::string final_stats = stats();
  // Adds the three places where /stats keeps tokens: local whole answers, local streams, and the
  // remote total.
  const auto stats_tokens = [&](const std::string& kind) {
    return stats_value(final_stats, "llm", kind + "_tokens") + stats_value(final_stats, "llm", "stream_" + kind + "_tokens") +
           stats_value(final_stats, "remote", "total_" + kind + "_tokens");
  };
  // The input series leaves out the prompt tokens read from or written to a
  // cache, each counted under its own type; /stats counts every prompt token.
  const double cache_read = sum_of(settled, "keelgard_tokens_total", {"type=\"cache_read\""});
  const double cache_write = sum_of(settled, "keelgard_tokens_total", {"type=\"cache_write\""});
  EXPECT_EQ(cache_read, 40) << "the Messages answer's 30 and the Responses answer's 10";
  EXPECT_EQ(cache_write, 5);
  // By the scripted answers this is 197 + 40 + 5 = 242: 3 + 3 + 4 from the local side, and 3 × 12
  // + 100 + 56 + 40 from the remote one.
  EXPECT_EQ(sum_of(settled, "keelgard_tokens_total", {"type=\"input\""}) + cache_read + cache_write,
            static_cast<double>(stats_tokens("input")));
  EXPECT_EQ(sum_of(settled, "keelgard_tokens_total", {"type=\"output\""}), static_cast<double>(stats_tokens("output")));
  // Only the fast-routed request has this exact route, so this is its 3 prompt tokens; the
  // explicit local ones are kept apart.
  EXPECT_EQ(sum_of(settled, "keelgard_tokens_total", {"route=\"local\"", "type=\"input\""}), 3);
  EXPECT_EQ(sum_of(settled, "keelgard_tokens_total", {"route=\"local_then_remote\"", "type=\"output\""}), 34);
  // Ten, with the pass-through included. Whole answers have a time to first token as well, so both
  // histograms count the same requests.
  EXPECT_EQ(sum_of(settled, "keelgard_request_duration_seconds_count"), handled + 1);
  EXPECT_EQ(sum_of(settled, "keelgard_time_to_first_token_seconds_count"), handled + 1);
}

TEST_P(MetricsTest, EveryRequestHasOneLedgerRowThatAgreesWithMetricsAndStats) {
  // Wall-clock time, because the rows are stamped in milliseconds since the epoch. It is taken
  // before the first request, so it is a lower bound for all of them.
  const auto started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const int handled = send_mixed_traffic();
  // A token count is no completion: /stats leaves it out, the ledger and
  // /metrics count it.
  const std::string count_body = R"({"model":"claude-x","messages":[{"role":"user","content":"please explain"}]})";
  EXPECT_EQ(post("/v1/messages/count_tokens", count_body).status, 200);
  const int requests = handled + 2;  // with the pass-through and the count
  // The order of these three is needed: first wait until the streams are counted, then read
  // /stats, and only then stop the service to read the rows.
  const auto settled = settled_metrics(requests);
  const std::string document = stats();
  const auto rows = rows_after_stop();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(requests));

  std::map<std::string, double> by_series;
  std::set<std::string> ids;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  int completions = 0;
  int streamed = 0;
  for (const auto& row : rows) {
    // The key is made of two label texts as they stand in the exposition, so that it can be cut at
    // the comma further down and handed to sum_of.
    by_series["dialect=\"" + row.dialect + "\",route=\"" + row.route + "\""] += 1;
    ids.insert(row.request_id);
    // A count the upstream did not report is empty in the row, not zero, and adds nothing here.
    input += row.tokens.input.value_or(0);
    output += row.tokens.output.value_or(0);
    cache_read += row.tokens.cache_read.value_or(0);
    cache_write += row.tokens.cache_write.value_or(0);
    completions += row.kind == "completion" ? 1 : 0;
    streamed += row.streamed ? 1 : 0;
    EXPECT_GE(row.time_ms, started_ms);
    EXPECT_EQ(row.status, 200U) << row.request_id;
    EXPECT_TRUE(row.time_to_first_token_ms.has_value()) << row.request_id;
  }
  EXPECT_EQ(ids.size(), rows.size()) << "request ids are unique";
  EXPECT_EQ(streamed, 2);
  // Rows and /metrics: the same requests in the same series, the same tokens.
  for (const auto& [series, count] : by_series) {
    const auto comma = series.find(',');
    // Sums over models and status classes, since the row key holds only the dialect and the route.
    EXPECT_EQ(sum_of(settled, "keelgard_requests_total", {series.substr(0, comma), series.substr(comma + 1)}), count)
        << series;
  }
  EXPECT_EQ(sum_of(settled, "keelgard_requests_total"), requests);
  EXPECT_EQ(sum_of(settled, "keelgard_tokens_total", {"type=\"input\""}), static_cast<double>(input));
  EXPECT_EQ(sum_of(settled, "keelgard_tokens_total", {"type=\"output\""}), static_cast<double>(output));
  EXPECT_EQ(sum_of(settled, "keelgard_tokens_total", {"type=\"cache_read\""}), static_cast<double>(cache_read));
  EXPECT_EQ(sum_of(settled, "keelgard_tokens_total", {"type=\"cache_write\""}), static_cast<double>(cache_write));
  // The scripted server answers the token count with the same Messages text, usage included. The
  // total shows that this usage is not taken for tokens spent: otherwise it would be 30 + 30 + 10
  // = 70.
  EXPECT_EQ(cache_read, 40U) << "the Messages answer's 30 and the Responses answer's 10";
  EXPECT_EQ(cache_write, 5U);
  const auto fallbacks = std::count_if(rows.begin(), rows.end(), [](const auto& r) {
    return r.route == "local_then_remote" && r.fallback_reason == "context_overflow";
  });
  EXPECT_EQ(settled.at("keelgard_fallbacks_total{reason=\"context_overflow\"}"), fallbacks);
  // Rows and /stats: the completions it counts, and their tokens.
  EXPECT_EQ(completions, handled);  // the pass-through and the count are no completions
  const auto requests_processed = std::stoull(std::regex_replace(
      document, std::regex(R"(.*"requests_processed":([0-9]+).*)"), "$1"));
  EXPECT_EQ(static_cast<std::uint64_t>(handled), requests_processed);
  // /stats counts every prompt token, cached or not.
  EXPECT_EQ(input + cache_read + cache_write, stats_value(document, "llm", "input_tokens") + stats_value(document, "llm", "stream_input_tokens") +
                       stats_value(document, "remote", "total_input_tokens"));
  EXPECT_EQ(document.find("usage_ledger"), std::string::npos) << "a working ledger leaves /stats as it was";

  // Where each went, as the ledger tells it.
  const auto find = [&](auto predicate) {
    // Returns a copy of the first match, or an empty entry when there is none, so a missing row
    // fails the comparisons below instead of dereferencing the end.
    const auto it = std::find_if(rows.begin(), rows.end(), predicate);
    return it == rows.end() ? usage::LedgerEntry{} : *it;
  };
  const auto fell = find([](const auto& r) { return r.route == "local_then_remote"; });
  EXPECT_EQ(fell.model_requested, "gpt-4o");
  EXPECT_EQ(fell.model_used, "gpt-4o");
  EXPECT_EQ(fell.upstream, "remote");
  EXPECT_FALSE(fell.intent.empty());
  const auto local = find([](const auto& r) { return r.route == "local"; });
  EXPECT_EQ(local.model_requested, "gpt-4o");
  EXPECT_EQ(local.model_used, kLocalModel);
  EXPECT_EQ(local.upstream, "local");
  EXPECT_EQ(local.tokens.input, 3U);
  const auto messages = find([](const auto& r) { return r.dialect == "messages" && r.kind == "completion"; });
  EXPECT_EQ(messages.upstream, "catch_all");
  EXPECT_EQ(messages.tokens.input, 21U);
  EXPECT_EQ(messages.tokens.cache_read, 30U);
  EXPECT_EQ(messages.tokens.cache_write, 5U);
  const auto responses = find([](const auto& r) { return r.dialect == "responses"; });
  // 40 reported less the 10 read from the cache, so the row's input and cache counts do not
  // overlap.
  EXPECT_EQ(responses.tokens.input, 30U) << "its input told apart from what was read from the cache";
  EXPECT_EQ(responses.tokens.cache_read, 10U);
  EXPECT_EQ(responses.tokens.cache_write, std::nullopt) << "not reported, not stored";
  const auto counted = find([](const auto& r) { return r.kind == "count_tokens"; });
  EXPECT_EQ(counted.route, "remote");
  // Both sizes are those of the bodies alone, without headers; the answer to the pass-through is
  // 11 bytes.
  EXPECT_EQ(counted.request_bytes, count_body.size());
  const auto passed = find([](const auto& r) { return r.kind == "passthrough"; });
  EXPECT_EQ(passed.route, "passthrough");
  EXPECT_EQ(passed.model_requested, "text-embedding-3-small");
  EXPECT_EQ(passed.answer_bytes, std::string(R"({"data":[]})").size());
}

// promtool's check of the text, or nothing when Debian's prometheus package
// is not installed.
std::optional<std::string> promtool_check(const std::string& exposition) {
  // An empty result means that the check did not run, which the caller must keep apart from a
  // check that failed.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) return std::nullopt;
  // The process id keeps test processes that run at the same time from writing to one file.
  const auto path = std::filesystem::temp_directory_path() / ("keelgard-metrics-" + std::to_string(getpid()));
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before promtool reads it.
  std::ofstream(path) << exposition;
  // Error text is folded into the output, and the exit status is printed as the last line. The
  // caller can thus judge the result by the ending "exit=0" and show the complaints if it differs.
  const std::string command = "promtool check metrics < " + path.string() + " 2>&1; echo \"exit=$?\"";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const auto n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return output;
}

TEST_P(MetricsTest, HostileModelNamesStayEscapedAndPromtoolAcceptsTheText) {
  send_mixed_traffic();
  const std::string long_name(10 * 1024, 'm');
  // The names are written as JSON escapes because chat_body puts them into the body as they are.
  // Once decoded, the first holds a quote, a line feed, a tab and the byte 1; the third has
  // non-ASCII letters and text that looks like a label.
  for (const std::string& model : {std::string("evil\\\"name\\nnext\\ttab\\u0001"), long_name,
                                   std::string("caf\\u00e9 \\u2713 {le=\\\"1\\\"}")})
    post("/v1/chat/completions", chat_body(model, "please explain this function"));
  const auto metrics = service_->get("/metrics");
  ASSERT_EQ(metrics.status, 200);
  // The quote and the line feed have escapes of their own in the exposition format. The tab and
  // the byte 1 do not: they appear as \x09 and \x01, with the backslash itself escaped. The long
  // name is expected uncut, and valid UTF-8 unchanged.
  EXPECT_THAT(metrics.body, ::testing::HasSubstr("model=\"evil\\\"name\\nnext\\\\x09tab\\\\x01\""));
  EXPECT_THAT(metrics.body, ::testing::HasSubstr("model=\"" + long_name + "\""));
  EXPECT_THAT(metrics.body, ::testing::HasSubstr("model=\"caf\xc3\xa9 \xe2\x9c\x93 {le=\\\"1\\\"}\""));

  const auto checked = promtool_check(metrics.body);

  // The ledger keeps each name byte for byte, as the client sent it.
  std::set<std::string> stored;
  // The rows of the mixed traffic are in the set too, so the checks look for single names and not
  // for a size.
  for (const auto& row : rows_after_stop()) stored.insert(row.model_requested);
  EXPECT_EQ(stored.count("evil\"name\nnext\ttab\x01"), 1U);
  EXPECT_EQ(stored.count(long_name), 1U);
  EXPECT_EQ(stored.count("caf\xc3\xa9 \xe2\x9c\x93 {le=\"1\"}"), 1U);

  // Skipping returns from the test at once, so it stands after the ledger checks, which need no
  // promtool.
  if (!checked) GTEST_SKIP() << "promtool not installed (Debian package prometheus): the format check was skipped";
  EXPECT_THAT(*checked, ::testing::EndsWith("exit=0\n")) << *checked;
}

TEST_P(MetricsTest, ModelLabelsBeyondAHundredUnconfiguredNamesShareOther) {
  for (int i = 0; i < 105; ++i)
    post("/v1/chat/completions", chat_body("client-model-" + std::to_string(i), "please explain this function"));
  const auto all = samples(service_->get("/metrics").body);
  // The names 0 to 99 take the hundred labels and the last five, 100 to 104, share this one.
  // client-model-99 is the hundredth name and must still have its own series.
  EXPECT_EQ(all.at("keelgard_requests_total{dialect=\"chat\",route=\"remote\",model=\"other\",status_class=\"2xx\"}"),
            5);
  EXPECT_EQ(all.count("keelgard_requests_total{dialect=\"chat\",route=\"remote\",model=\"client-model-99\","
                      "status_class=\"2xx\"}"),
            1U);
}

// Without a name generator the two protocols are told apart by index: 0 is HTTP/1, 1 is HTTP/2.
INSTANTIATE_TEST_SUITE_P(Protocols, MetricsTest,
                         ::testing::Values(HttpVersion::http1, HttpVersion::http2_prior_knowledge));

}  // namespace
}  // namespace keelgard::testing
