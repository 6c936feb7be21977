#include "guard/rules.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace keelgard::guard {
namespace {

// Patterns run over JSON text as it is on the wire: a quote may come escaped
// (\"), a line break is the two characters \n, and "/" may be \/. A token
// starts after a character that cannot belong to it, or after an escaped
// line break or tab, whose "n" or "t" would otherwise glue it to a word.
#define KG_START R"((?:^|[^A-Za-z0-9_]|\\[nrt]))"

constexpr std::array kRules = {
    BuiltInRule{"private_key",
                R"((-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED |PGP )?PRIVATE KEY(?: BLOCK)?-----[^-]{16,}-----END (?:RSA |EC |DSA |OPENSSH |ENCRYPTED |PGP )?PRIVATE KEY(?: BLOCK)?-----))"},
    BuiltInRule{"aws_access_key", KG_START R"(((?:AKIA|ASIA|ABIA|ACCA)[0-9A-Z]{16})\b)"},
    BuiltInRule{"aws_secret_key",
                R"((?i:aws)[A-Za-z0-9_ .-]{0,24}(?i:secret)[A-Za-z0-9_ .-]{0,24}(?:\\?["'])?[ \t]*[:=]{1,2}[ \t]*(?:\\?["'])?([A-Za-z0-9/+]{40})(?:[^A-Za-z0-9/+=]|$))"},
    BuiltInRule{"github_token", KG_START R"(((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36})\b)"},
    BuiltInRule{"github_fine_grained_token", KG_START R"((github_pat_[A-Za-z0-9]{22}_[A-Za-z0-9]{59})\b)"},
    BuiltInRule{"gitlab_token", KG_START R"((glpat-[A-Za-z0-9_-]{20}))"},
    BuiltInRule{"openai_api_key",
                KG_START R"((sk-(?:(?:proj|svcacct|admin)-[A-Za-z0-9_-]{40,}|[A-Za-z0-9]{20}T3BlbkFJ[A-Za-z0-9]{20})))"},
    BuiltInRule{"anthropic_api_key", KG_START R"((sk-ant-(?:api|admin|oat)[0-9]{2}-[A-Za-z0-9_-]{80,}))"},
    BuiltInRule{"slack_token", KG_START R"((xox[abposr]-[0-9A-Za-z]{6,}-[0-9A-Za-z-]{6,}))"},
    BuiltInRule{"slack_webhook",
                R"((https:\\?/\\?/hooks\.slack\.com\\?/services\\?/T[A-Z0-9]{6,}\\?/B[A-Z0-9]{6,}\\?/[A-Za-z0-9]{20,}))"},
    BuiltInRule{"google_api_key", KG_START R"((AIza[0-9A-Za-z_-]{35}))"},
    BuiltInRule{"google_service_account_key", R"(private_key_id\\?"[ \t]*:[ \t]*\\?"([0-9a-f]{40}))"},
    BuiltInRule{"stripe_live_key", KG_START R"(((?:sk|rk)_live_[A-Za-z0-9]{24,}))"},
    BuiltInRule{"npm_token", KG_START R"((npm_[A-Za-z0-9]{36})\b)"},
    BuiltInRule{"pypi_token", KG_START R"((pypi-AgEIcHlwaS5vcmc[A-Za-z0-9_-]{50,}))"},
    BuiltInRule{"huggingface_token", KG_START R"((hf_[A-Za-z0-9]{34})\b)"},
    BuiltInRule{"jwt", KG_START R"((eyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}))"},
    BuiltInRule{"database_url_password",
                R"((?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|rediss?|amqps?|mssql|sqlserver):\\?/\\?/[^:/\s@"'\\]{1,64}:([^@\s"'\\/]{1,128})@)"},
    BuiltInRule{"env_secret",
                KG_START R"([A-Z][A-Z0-9_]*(?:SECRET|TOKEN|PASSWORD|API_KEY)[ \t]*=[ \t]*(?:\\?["'])?([^\s"'\\$<>{}]{8,}))",
                true},
};

#undef KG_START

}  // namespace

std::span<const BuiltInRule> built_in_rules() { return kRules; }

double entropy_bits(std::string_view value) {
  if (value.empty()) return 0.0;
  std::array<std::size_t, 256> counts{};
  for (const char c : value) ++counts[static_cast<unsigned char>(c)];
  double bits = 0.0;
  const auto total = static_cast<double>(value.size());
  for (const std::size_t count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / total;
    bits -= p * std::log2(p);
  }
  return bits;
}

}  // namespace keelgard::guard
