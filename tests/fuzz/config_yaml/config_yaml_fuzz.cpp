// Configuration text as a user might write it, mistakes and all: loading must
// never crash or throw, a refusal must render its messages, and anything
// accepted must satisfy every validation rule and be usable for upstream
// resolution.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "fuzz/support/fuzz_check.hpp"

namespace {

using keelgard::fuzz::check;
namespace config = keelgard::config;

void check_refusal(const config::ConfigError& error) {
  check(!error.text().empty(), "a refusal without a message");
  check(!error.diagnostic().empty(), "a refusal without a diagnostic form");
  (void)error.cause_text();
}

// The validation rules, restated: an accepted configuration breaks none.
void check_valid(const config::Config& accepted) {
  check(!accepted.server.bind.empty(), "accepted with an empty server.bind");
  check(!accepted.llm.endpoint.empty(), "accepted with an empty llm.endpoint");
  const float threshold = accepted.routing.confidence_threshold;
  check(threshold >= 0.0F && threshold <= 1.0F, "accepted with routing.confidence_threshold outside 0..1");
  check(accepted.image_pipeline.max_dimension > 0, "accepted with image_pipeline.max_dimension 0");
  const unsigned quality = accepted.image_pipeline.jpeg_quality;
  check(quality >= 1 && quality <= 100, "accepted with image_pipeline.jpeg_quality outside 1..100");
  std::set<std::string_view> models;
  for (const auto& upstream : accepted.upstreams) {
    check(!upstream.url.empty(), "accepted an upstream with an empty url", upstream.name);
    for (const auto& model : upstream.models)
      check(models.insert(model).second, "accepted a model mapped to two upstreams", model);
  }
}

// The choice of upstream, restated from its rules: a profile whose key
// matches routes through its chain (an upstream serving the model, else the
// chain's first, else the catch-all); otherwise the upstream listing the
// model; otherwise the catch-all. The selection names its upstream, and the
// profile when one chose it.
config::UpstreamSelection expected_selection(const config::Config& accepted, std::string_view model,
                                             std::optional<std::string_view> key) {
  const auto selection_of = [](const config::UpstreamConfig& upstream, std::string profile = {}) {
    return config::UpstreamSelection{upstream.url, upstream.api_key, upstream.user_agent, upstream.name,
                                     std::move(profile)};
  };
  const auto serves = [&](const config::UpstreamConfig& upstream) {
    return std::find(upstream.models.begin(), upstream.models.end(), model) != upstream.models.end();
  };
  const config::UpstreamSelection catch_all{accepted.server.upstream_url, std::nullopt, std::nullopt, "catch_all", ""};
  if (key) {
    const auto profile = std::find_if(accepted.api_key_profiles.begin(), accepted.api_key_profiles.end(),
                                      [&](const config::ApiKeyProfile& p) { return p.key == *key; });
    if (profile != accepted.api_key_profiles.end()) {
      std::vector<const config::UpstreamConfig*> chain;
      for (const auto& name : profile->chain) {
        const auto named = std::find_if(accepted.upstreams.begin(), accepted.upstreams.end(),
                                        [&](const config::UpstreamConfig& u) { return u.name == name; });
        if (named != accepted.upstreams.end()) chain.push_back(&*named);
      }
      if (chain.empty()) {
        auto profiled = catch_all;
        profiled.profile = profile->name;
        return profiled;
      }
      for (const auto* upstream : chain) {
        if (serves(*upstream)) return selection_of(*upstream, profile->name);
      }
      return selection_of(*chain.front(), profile->name);
    }
  }
  for (const auto& upstream : accepted.upstreams) {
    if (serves(upstream)) return selection_of(upstream);
  }
  return catch_all;
}

// Every model and key the file names, and ones it does not, resolve as the
// rules say.
void check_resolution(const config::Config& accepted) {
  // A few of each are enough; a file listing thousands must not make one run slow.
  constexpr std::size_t kEnough = 16;
  std::set<std::string> models = {"", "gpt-4o"};
  for (const auto& upstream : accepted.upstreams) {
    for (const auto& model : upstream.models) {
      if (models.size() < kEnough) models.insert(model);
    }
  }
  std::set<std::optional<std::string>> keys = {std::nullopt, std::string("sk-unknown")};
  for (const auto& profile : accepted.api_key_profiles) {
    if (keys.size() < kEnough) keys.insert(profile.key);
  }
  for (const auto& model : models) {
    for (const auto& key : keys) {
      const auto key_view = key ? std::optional<std::string_view>(*key) : std::nullopt;
      if (accepted.resolve_upstream(model, key_view) != expected_selection(accepted, model, key_view))
        keelgard::fuzz::fail("the upstream chosen differs from the resolution rules", model);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto loaded = config::Config::from_yaml(text);
  if (!loaded) {
    check_refusal(loaded.error());
    return 0;
  }
  check_valid(*loaded);
  check_resolution(*loaded);
  const auto again = config::Config::from_yaml(text);
  check(again.has_value() && *again == *loaded, "loading the same text twice gives different results");
  return 0;
}
