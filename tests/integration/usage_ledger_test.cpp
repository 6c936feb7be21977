// A ledger that cannot be opened: one error line, requests served as ever,
// /stats and the dashboard say why; the dashboard falls back to the
// counters since start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "service_fixture.hpp"
#include "unit/usage/ledger_test_support.hpp"

namespace keelgard::testing {
namespace {

using ::testing::HasSubstr;

// One way a ledger path can be unusable. The captureless lambdas below convert to the plain
// function pointer, so a case carries no state and builds its files only when the test calls it.
struct UnusableCase {
  const char* what;
  // Prepares the folder and gives the ledger path.
  std::filesystem::path (*prepare)(const std::filesystem::path& folder);
  // Text that must appear in exactly one log line and in /stats, so a case cannot pass by failing
  // for a different cause.
  const char* reason;
};

const UnusableCase kUnusable[] = {
    {"not a database",
     [](const std::filesystem::path& folder) {
       // The temporary stream closes at the end of this statement, so all 4096 bytes are on disk
       // before the path is handed out.
       std::ofstream(folder / "usage.db") << std::string(4096, 'x');
       return folder / "usage.db";
     },
     "file is not a database"},
    {"a folder in its place",
     [](const std::filesystem::path& folder) {
       std::filesystem::create_directory(folder / "usage.db");
       return folder / "usage.db";
     },
     "cannot open"},
    {"written by a newer version",
     [](const std::filesystem::path& folder) {
       sqlite3* db = nullptr;
       sqlite3_open((folder / "usage.db").c_str(), &db);
       // Setting the version writes a valid database with no tables, so the file is refused for
       // its version number and not for its format.
       sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
       sqlite3_close(db);
       return folder / "usage.db";
     },
     "was written by a newer keelgard"},
};

TEST(UsageLedgerOff, RequestsAreServedAndStatsAndTheDashboardSayWhy) {
  for (const auto& c : kUnusable) {
    // Declaration order matters: the service is destroyed first, while the folder, the fake server
    // and the log capture it works with still exist.
    usage::testing::ScratchFolder scratch;
    FakeUpstream upstream;
    LogCapture log(spdlog::level::info);
    auto config = one_upstream_config(upstream);
    config.usage.enabled = true;
    config.usage.database = c.prepare(scratch.path()).string();
    RunningService service(config);

    const auto answer = service.get("/v1/chat/completions", HttpVersion::http1,
                                    {{"Content-Type", "application/json"}}, "POST",
                                    R"({"model":"remote-model","messages":[{"role":"user","content":"hi"}]})");
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(log.count("Usage ledger off, serving without it: "), 1U) << c.what;
    EXPECT_EQ(log.count(c.reason), 1U) << c.what;

    const std::string stats = service.get("/stats").body;
    EXPECT_THAT(stats, HasSubstr(R"("usage_ledger":"off: )")) << c.what;
    EXPECT_THAT(stats, HasSubstr(c.reason)) << c.what;
    // "upstreams" sorts before "usage_ledger" because 'p' comes before 's'. A missing ledger
    // member would give npos and pass here, so the substring checks above must stay.
    EXPECT_GT(stats.find("\"usage_ledger\""), stats.find("\"upstreams\"")) << "members in byte order: " << stats;

    // The dashboard shows the counters since start, and why.
    const auto figures = service.get("/dashboard/data");
    EXPECT_EQ(figures.status, 200) << c.what;
    EXPECT_THAT(figures.body, HasSubstr(R"("source":"counters")")) << c.what;
    EXPECT_THAT(figures.body, HasSubstr(R"("ledger":"off: )")) << c.what;
    // Only the chat request counts: the /stats call made before this one leaves "requests" at 1.
    EXPECT_THAT(figures.body, HasSubstr(R"("remote_requests":1,"remote_tokens":2,"requests":1)")) << figures.body;
  }
}

TEST(UsageLedgerOff, ADisabledLedgerLeavesStatsAsItWasAndCreatesNoFile) {
  usage::testing::ScratchFolder scratch;
  FakeUpstream upstream;
  auto config = one_upstream_config(upstream);
  config.usage.enabled = false;
  config.usage.database = (scratch.path() / "usage.db").string();
  RunningService service(config);
  // Disabled differs from unusable: the member is absent here, where a ledger that failed to open
  // reports "off: " and a reason.
  EXPECT_EQ(service.get("/stats").body.find("usage_ledger"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "usage.db"));
  const auto page = service.get("/dashboard");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_THAT(page.header("content-security-policy"), HasSubstr("default-src 'none'"));
  EXPECT_THAT(service.get("/dashboard/data").body, HasSubstr(R"("ledger":"disabled")"));
}

}  // namespace
}  // namespace keelgard::testing
