// The usage ledger through the real binary: `keelgard usage` reads it while
// the service writes it, prints a table or one JSON object, says so when
// there is nothing; a kill -9 loses at most the last batch interval's rows;
// a full disk costs rows, never requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

#include "keelgard_process.hpp"
#include "support/curl_fetch.hpp"
#include "support/fake_upstream.hpp"
#include "usage/ledger_database.hpp"

namespace keelgard::cli_testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::FakeUpstream;
using testing::Script;

constexpr std::int64_t kHourMs = 60LL * 60 * 1000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

usage::UsageRow row(std::string route, std::string asked, std::string used, std::uint64_t input,
                    std::uint64_t output, std::int64_t ttft) {
  usage::UsageRow r;
  r.time_ms = now_ms() - kHourMs;
  r.request_id = asked + route;
  r.dialect = "chat";
  r.route = std::move(route);
  r.model_requested = std::move(asked);
  r.model_used = std::move(used);
  r.status = 200;
  r.tokens.input = input;
  r.tokens.output = output;
  r.time_to_first_token_ms = ttft;
  return r;
}

// The number after `"key":` in the first place it occurs; -1 when absent.
long long json_number(const std::string& text, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -1;
  return std::stoll(match[1]);
}

class UsageCommandTest : public ::testing::Test {
 protected:
  UsageCommandTest() {
    workspace_.write("keelgard.yaml",
                     "usage:\n  database: \"ledger/usage.db\"\n  prices:\n"
                     "    - { model: \"gpt-4o*\", input: 2.0, output: 10.0 }\n");
  }

  ProcessResult usage(std::vector<std::string> args) {
    args.insert(args.begin(), "usage");
    args.insert(args.end(), {"-c", "keelgard.yaml"});
    return run_keelgard(workspace_.options(args));
  }

  void write_rows(const std::vector<usage::UsageRow>& rows) {
    auto ledger = usage::LedgerDatabase::open(workspace_.path() / "ledger" / "usage.db");
    ASSERT_TRUE(ledger) << ledger.error();
    ASSERT_TRUE(ledger->append(rows));
  }

  Workspace workspace_;
};

TEST_F(UsageCommandTest, AMissingOrEmptyLedgerSaysSoInOneLine) {
  const auto missing = usage({});
  EXPECT_EQ(missing.exit_status, 0);
  EXPECT_THAT(missing.out, ::testing::MatchesRegex("No usage recorded yet: there is no ledger at [^\n]*usage.db\n"));
  EXPECT_FALSE(std::filesystem::exists(workspace_.path() / "ledger")) << "reading creates nothing";

  write_rows({});
  const auto empty = usage({"--json"});
  EXPECT_EQ(empty.exit_status, 0);
  EXPECT_THAT(empty.out, ::testing::MatchesRegex("No usage recorded since [^\n]*\n"));
}

TEST_F(UsageCommandTest, JsonTotalsPricesAndGroupsTheRows) {
  write_rows({row("local", "gpt-4o", "local-small", 1'000'000, 0, 10),
              row("remote", "gpt-4o", "gpt-4o", 0, 100'000, 30),
              row("local_then_remote", "gpt-4o-mini", "gpt-4o-mini", 500'000, 0, 50),
              row("remote", "claude-x", "claude-x", 7, 8, 20)});
  const auto result = usage({"--json", "--by", "model", "--since", "24h"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string& out = result.out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one object on one line";
  EXPECT_THAT(out, HasSubstr(R"({"by":"model","rows":[{"fallbacks":0,"input_tokens":7,"key":"claude-x",)"));
  EXPECT_THAT(out, HasSubstr(R"("remote_cost_usd":null,)")) << "claude-x has no price";
  const std::string total = out.substr(out.find("\"total\":"));
  EXPECT_EQ(json_number(total, "requests"), 4);
  EXPECT_EQ(json_number(total, "local_requests"), 1);
  EXPECT_EQ(json_number(total, "remote_requests"), 3);
  EXPECT_EQ(json_number(total, "fallbacks"), 1);
  EXPECT_EQ(json_number(total, "input_tokens"), 1'500'007);
  EXPECT_EQ(json_number(total, "ttft_p50_ms"), 20);
  EXPECT_EQ(json_number(total, "ttft_p95_ms"), 50);
  // Remote: 100k output of gpt-4o (1.0) and 500k input of gpt-4o-mini (1.0);
  // saved: 1M input of gpt-4o kept local (2.0).
  EXPECT_THAT(total, HasSubstr(R"("remote_cost_usd":2.0,)"));
  EXPECT_THAT(total, HasSubstr(R"("saved_usd":2.0,)"));
  EXPECT_THAT(out, ::testing::MatchesRegex(R"(.*"since":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z".*\s)"));
}

TEST_F(UsageCommandTest, TheTableEscapesHostileModelNamesAndTheJsonKeepsThemWhole) {
  const std::string long_name(10 * 1024, 'm');
  write_rows({row("remote", "evil\x01\n\"name", "x", 1, 1, 1), row("remote", long_name, "x", 1, 1, 1)});
  const auto table = usage({"--by", "model"});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("evil\\x01\\x0a\"name"));
  EXPECT_THAT(table.out, HasSubstr(std::string(37, 'm') + "..."));
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 5) << table.out;  // title, heads, 2 rows, total
  const auto json = usage({"--by", "model", "--json"});
  EXPECT_THAT(json.out, HasSubstr(R"("key":"evil\u0001\n\"name")"));
  EXPECT_THAT(json.out, HasSubstr("\"key\":\"" + long_name + "\""));
}

TEST_F(UsageCommandTest, RefusesAnUnknownSinceOrGroup) {
  for (const auto& args : {std::vector<std::string>{"--since", "yesterday"}, std::vector<std::string>{"--since", "2026-13-01"},
                           std::vector<std::string>{"--by", "week"}}) {
    const auto result = usage(args);
    EXPECT_EQ(result.exit_status, 2) << args[1];
    EXPECT_NE(result.err, "") << args[1];
  }
}

// The service itself, with the ledger where the workspace's XDG_STATE_HOME
// puts it, in front of a fake upstream.
class LedgerServiceTest : public ::testing::Test {
 protected:
  LedgerServiceTest() {
    remote_.respond_with(Script::json(200, R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":7}})"));
    port_ = testing::closed_port();
    configure("info");
  }

  void configure(const std::string& log_level) {
    workspace_.write("keelgard.yaml", "server:\n  bind: \"127.0.0.1:" + std::to_string(port_) +
                                          "\"\n  upstream_url: \"" + remote_.url("/v1") +
                                          "\"\nllm:\n  endpoint: \"" + remote_.url("/local/v1/chat/completions") +
                                          "\"\nlogging:\n  level: \"" + log_level + "\"\n");
  }

  std::unique_ptr<KeelgardProcess> start(ProcessOptions options) {
    auto process = std::make_unique<KeelgardProcess>(options);
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (testing::fetch({.url = url("/health")}).status == 200) return process;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "keelgard did not start: " << process->out() << process->err();
    return process;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  long chat(const std::string& model = "remote-model") {
    return testing::fetch({.method = "POST",
                           .url = url("/v1/chat/completions"),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = R"({"model":")" + model +
                                   R"(","messages":[{"role":"user","content":"please explain"}]})"})
        .status;
  }

  // What `keelgard usage --json` counts, read while the service may run.
  long long requests_in_ledger() {
    const auto result = run_keelgard(workspace_.options({"usage", "--json", "--since", "1d"}));
    if (result.out.starts_with("No usage")) return 0;
    return json_number(result.out.substr(result.out.find("\"total\":")), "requests");
  }

  Workspace workspace_;
  FakeUpstream remote_;
  unsigned port_ = 0;
};

TEST_F(LedgerServiceTest, AKill9LosesAtMostTheRowsOfTheLastBatchInterval) {
  auto process = start(workspace_.options({}));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(chat(), 200);
  // Read by another process while the service runs; committed within one
  // batch interval (a second). The loop is a guard against a hang.
  for (int i = 0; i < 300 && requests_in_ledger() < 20; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(requests_in_ledger(), 20);

  for (int i = 0; i < 5; ++i) ASSERT_EQ(chat(), 200);
  process->signal(SIGKILL);
  const auto killed = process->finish();
  EXPECT_EQ(killed.signal, SIGKILL);

  // Committed rows survive; only those still queued (the last interval's, at
  // most the 5 just sent) can be gone. The file reads cleanly.
  const long long after = requests_in_ledger();
  EXPECT_GE(after, 20);
  EXPECT_LE(after, 25);

  // After a restart the service appends to what survived.
  auto again = start(workspace_.options({}));
  ASSERT_EQ(chat(), 200);
  again->signal(SIGTERM);
  const auto stopped = again->finish();
  EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
  EXPECT_EQ(requests_in_ledger(), after + 1) << "a graceful stop commits the last rows";
}

TEST_F(LedgerServiceTest, RowsKeepLandingAfterAReload) {
  auto process = start(workspace_.options({}));
  ASSERT_EQ(chat(), 200);
  configure("warn");
  const auto from = process->out().size();
  process->signal(SIGHUP);
  ASSERT_TRUE(process->wait_for_output("Configuration reloaded from", 30s, from)) << process->out().substr(from);
  ASSERT_EQ(chat(), 200);
  process->signal(SIGTERM);
  const auto stopped = process->finish();
  EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
  EXPECT_EQ(requests_in_ledger(), 2) << "the state a reload publishes writes to the same ledger";
}

TEST_F(LedgerServiceTest, AFullDiskCostsLedgerRowsNeverRequests) {
  // Only warnings and errors: nothing reads the log while the requests go,
  // and a full pipe would hold the service up.
  configure("warn");
  ProcessOptions options = workspace_.options({});
  // Room for the ledger's creation, none for many rows.
  options.file_size_limit = 48 * 1024;
  auto process = start(options);
  const std::string long_model(2'000, 'm');
  for (int i = 0; i < 60; ++i) ASSERT_EQ(chat(long_model), 200) << i;
  EXPECT_TRUE(process->wait_for_output("Usage ledger write failed")) << process->out();
  EXPECT_EQ(chat(), 200);
  process->signal(SIGTERM);
  const auto stopped = process->finish();
  EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
  EXPECT_EQ(stopped.out.find("Usage ledger off"), std::string::npos) << "the ledger opened, then the disk filled";
}

}  // namespace
}  // namespace keelgard::cli_testing
