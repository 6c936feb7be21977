#include "guard/scanner.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace keelgard::guard {
namespace {

// Samples are generated, never real credentials: each has the published
// shape of its kind filled with pseudo-random characters.
class Generator {
 public:
  std::string pick(std::string_view alphabet, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += alphabet[rng_() % alphabet.size()];
    return out;
  }
  std::string upper_digits(std::size_t n) { return pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", n); }
  std::string alnum(std::size_t n) { return pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", n); }
  std::string base64(std::size_t n) {
    return pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", n);
  }
  std::string url_safe(std::size_t n) {
    return pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", n);
  }
  std::string hex(std::size_t n) { return pick("0123456789abcdef", n); }
  // A PEM body as it stands inside a JSON string: lines joined by "\n".
  std::string pem(std::string_view label) {
    std::string out = "-----BEGIN " + std::string(label) + "-----";
    for (int line = 0; line < 6; ++line) out += "\\n" + base64(64);
    return out + "\\n-----END " + std::string(label) + "-----";
  }

 private:
  std::mt19937 rng_{20261215};
};

struct Sample {
  std::string rule;
  std::string text;   // as it stands in the body
  std::string value;  // what must be reported as the secret
};

std::vector<Sample> true_positives() {
  Generator g;
  std::vector<Sample> out;
  const auto whole = [&](std::string rule, std::string value) { out.push_back({rule, value, value}); };
  whole("private_key", g.pem("RSA PRIVATE KEY"));
  whole("private_key", g.pem("EC PRIVATE KEY"));
  whole("private_key", g.pem("OPENSSH PRIVATE KEY"));
  whole("private_key", g.pem("PGP PRIVATE KEY BLOCK"));
  whole("private_key", g.pem("PRIVATE KEY"));
  whole("aws_access_key", "AKIA" + g.upper_digits(16));
  {
    const std::string secret = g.base64(40);
    out.push_back({"aws_secret_key", "aws_secret_access_key = " + secret, secret});
  }
  {
    const std::string secret = g.base64(40);
    out.push_back({"aws_secret_key", "export AWS_SECRET_ACCESS_KEY=\\\"" + secret + "\\\"", secret});
  }
  whole("github_token", "ghp_" + g.alnum(36));
  whole("github_token", "gho_" + g.alnum(36));
  whole("github_token", "ghs_" + g.alnum(36));
  whole("github_fine_grained_token", "github_pat_" + g.alnum(22) + "_" + g.alnum(59));
  whole("gitlab_token", "glpat-" + g.url_safe(20));
  whole("openai_api_key", "sk-proj-" + g.url_safe(120));
  whole("openai_api_key", "sk-" + g.alnum(20) + "T3BlbkFJ" + g.alnum(20));
  whole("anthropic_api_key", "sk-ant-api03-" + g.url_safe(93) + "AA");
  whole("slack_token", "xoxb-" + g.pick("0123456789", 12) + "-" + g.pick("0123456789", 13) + "-" + g.alnum(24));
  whole("slack_webhook", "https://hooks.slack.com/services/T" + g.upper_digits(8) + "/B" + g.upper_digits(8) + "/" +
                             g.alnum(24));
  whole("slack_webhook", "https:\\/\\/hooks.slack.com\\/services\\/T" + g.upper_digits(8) + "\\/B" +
                             g.upper_digits(8) + "\\/" + g.alnum(24));
  whole("google_api_key", "AIza" + g.url_safe(35));
  {
    const std::string id = g.hex(40);
    out.push_back({"google_service_account_key", "{\\\"type\\\": \\\"service_account\\\", \\\"private_key_id\\\": \\\"" +
                                                     id + "\\\"}",
                   id});
  }
  whole("stripe_live_key", "sk_live_" + g.alnum(32));
  whole("npm_token", "npm_" + g.alnum(36));
  whole("pypi_token", "pypi-AgEIcHlwaS5vcmc" + g.url_safe(70));
  whole("huggingface_token", "hf_" + g.alnum(34));
  whole("jwt", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiI" + g.url_safe(30) + "." + g.url_safe(43));
  {
    const std::string password = g.alnum(18);
    out.push_back({"database_url_password", "postgres://app:" + password + "@db.internal:5432/app", password});
    out.push_back({"database_url_password", "mongodb+srv://svc:" + password + "@cluster0.example.net", password});
  }
  {
    const std::string value = g.alnum(32);
    out.push_back({"env_secret", "STRIPE_WEBHOOK_SECRET=" + value, value});
    out.push_back({"env_secret", "DB_PASSWORD=\\\"" + value + "\\\"", value});
    out.push_back({"env_secret", "SERVICE_API_KEY=" + value, value});
    out.push_back({"env_secret", "GH_TOKEN=" + value, value});
  }
  return out;
}

std::shared_ptr<const Scanner> built(const ScannerSettings& settings = {}) {
  auto scanner = Scanner::build(settings);
  EXPECT_TRUE(scanner.has_value()) << scanner.error();
  return *scanner;
}

// A chat message around the text, as the body carries it.
std::string in_message(std::string_view text) {
  return R"({"role":"tool","tool_call_id":"call_1","content":"$ cat .env\n)" + std::string(text) + R"(\nok"})";
}

TEST(Scanner, FindsOneSampleOfEveryBuiltInRule) {
  const auto scanner = built();
  auto scratch = scanner->new_scratch();
  std::set<std::string> covered;
  for (const Sample& sample : true_positives()) {
    const std::string body = in_message(sample.text);
    const auto findings = scanner->scan(body, scratch);
    ASSERT_EQ(findings.size(), 1U) << sample.rule << ": " << sample.text;
    EXPECT_EQ(scanner->rules()[findings[0].rule].name, sample.rule) << sample.text;
    EXPECT_EQ(findings[0].in(body), sample.value) << sample.rule;
    covered.insert(sample.rule);
  }
  for (const BuiltInRule& rule : built_in_rules()) EXPECT_TRUE(covered.contains(std::string(rule.name))) << rule.name;
}

std::string base64_image_with_lookalikes() {
  Generator g;
  // Image bytes whose base64 happens to hold a key's shape: passed over all
  // the same, since no model reads it as text.
  return g.base64(3000) + "AIza" + g.alnum(35) + g.base64(500) + "AKIA" + g.upper_digits(16) + g.base64(300);
}

TEST(Scanner, NearMissesAreNotFindings) {
  ScannerSettings settings;
  settings.allow = {"AKIAIOSFODNN7EXAMPLE", "/wJalrXUtnFEMI\\/K7MDENG\\/bPxRfiCY[A-Z]*KEY/"};
  const auto scanner = built(settings);
  auto scratch = scanner->new_scratch();
  const std::string image = base64_image_with_lookalikes();
  const std::vector<std::string> near_misses = {
      "request 123e4567-e89b-12d3-a456-426614174000 failed",
      "commit 9fceb02d0ae598e95dc970b74767f19372d61af8 (HEAD -> main)",
      R"("node_modules/left-pad": {\"integrity\": \"sha512-)" + Generator().base64(86) + R"(==\"})",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  ./dist/app.tar.gz",
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,)" + image + R"("}})",
      R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":")" + image + R"("}})",
      "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
      "const userAccountIdentifierCacheForTokenRefresh = new Map(); let AKIAish = skeletonKeyHolder;",
      R"(!function(e,t){\"object\"==typeof exports?module.exports=t():e.b64=t()}(this,function(){var )"
      R"(a=\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\";return{sk:a,AIza:a}});)",
      "DB_PASSWORD=changeme",
      "API_TOKEN=${API_TOKEN}",
      "GITHUB_TOKEN=<your-token>",
      "postgres://localhost:5432/app",
  };
  for (const std::string& text : near_misses) {
    const std::string body = in_message(text);
    const auto findings = scanner->scan(body, scratch);
    EXPECT_TRUE(findings.empty()) << text.substr(0, 120) << " -> "
                                  << (findings.empty() ? "" : scanner->rules()[findings[0].rule].name);
  }
}

TEST(Scanner, TheSameSecretTwiceIsTwoFindingsOfOneValue) {
  const auto scanner = built();
  auto scratch = scanner->new_scratch();
  const std::string key = "AKIA" + Generator().upper_digits(16);
  const std::string body = in_message("id=" + key + " again " + key);
  const auto findings = scanner->scan(body, scratch);
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(findings[0].in(body), key);
  EXPECT_EQ(findings[1].in(body), key);
  EXPECT_LT(findings[0].offset, findings[1].offset);
}

TEST(Scanner, AKeyOnAnEnvLineIsFoundOnceByItsOwnRule) {
  const auto scanner = built();
  auto scratch = scanner->new_scratch();
  const std::string key = "sk-proj-" + Generator().url_safe(60);
  const std::string body = in_message("OPENAI_API_KEY=" + key);
  const auto findings = scanner->scan(body, scratch);
  ASSERT_EQ(findings.size(), 1U);
  EXPECT_EQ(scanner->rules()[findings[0].rule].name, "openai_api_key");
  EXPECT_EQ(findings[0].in(body), key);
}

TEST(Scanner, UserRulesCarryTheirOwnAction) {
  ScannerSettings settings;
  settings.default_action = Action::log;
  settings.rules = {UserRule{"internal_ticket_token", R"(\bTKT-[0-9]{8}\b)", Action::block}};
  const auto scanner = built(settings);
  auto scratch = scanner->new_scratch();
  const std::string body = in_message("use TKT-12345678 and ghp_" + Generator().alnum(36));
  const auto findings = scanner->scan(body, scratch);
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(findings[0].in(body), "TKT-12345678");
  const Rule& user = scanner->rules()[findings[0].rule];
  EXPECT_EQ(user.name, "internal_ticket_token");
  EXPECT_EQ(user.action, Action::block);
  EXPECT_EQ(scanner->rules()[findings[1].rule].action, Action::log);
}

TEST(Scanner, ABrokenPatternIsRefusedNamingItsRule) {
  struct Case {
    ScannerSettings settings;
    std::string names;
  };
  ScannerSettings rule;
  rule.rules = {UserRule{"good", "abc", Action::log}, UserRule{"unbalanced", "(abc", Action::log}};
  ScannerSettings allow;
  allow.allow = {"/[z-a]/"};
  for (const auto& [settings, names] : {Case{rule, "guard.rules[unbalanced] pattern:"},
                                        Case{allow, "guard.allow pattern /[z-a]/:"}}) {
    const auto scanner = Scanner::build(settings);
    ASSERT_FALSE(scanner.has_value());
    EXPECT_TRUE(scanner.error().starts_with(names)) << scanner.error();
  }
  EXPECT_TRUE(pattern_problem("(abc").has_value());
  EXPECT_FALSE(pattern_problem(R"(\bTKT-[0-9]{8})").has_value());
}

TEST(Scanner, NothingIsFoundInEmptyOrPlainText) {
  const auto scanner = built();
  auto scratch = scanner->new_scratch();
  EXPECT_TRUE(scanner->scan("", scratch).empty());
  EXPECT_TRUE(scanner->scan(in_message("please refactor the token parser"), scratch).empty());
}

}  // namespace
}  // namespace keelgard::guard
