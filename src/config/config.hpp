#pragma once
// The configuration tree: plain value records, read once at start and shared
// read-only afterwards. Every record's default constructor yields its defaults.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_error.hpp"

namespace keelgard::config {

std::string default_bind();
std::string default_model();
std::string default_cache_dir();
std::string default_log_level();
std::string default_log_format();
std::string default_ocr_engine();
std::string default_llm_endpoint();
std::string default_upstream_url();
std::string default_messages_upstream_url();
std::vector<std::string> default_allowed_commands();
std::vector<std::string> default_allowed_extensions();
std::vector<std::string> default_fast_local_intents();
std::vector<std::string> default_ignored_directories();
std::vector<std::string> default_protocols();

// The wire formats an upstream can speak, written in `upstreams[].protocols`
// as "chat", "responses" and "messages".
enum class Protocol { chat, responses, messages };
std::string_view protocol_name(Protocol protocol);
std::optional<Protocol> protocol_named(std::string_view name);

// A key that clients of a shared gateway present; `name` is all that logs and
// statistics ever show of it. The key is written in the file or, by `key_env`,
// kept in an environment variable that loading reads once into `key`.
struct ClientKey {
  std::string name;
  std::optional<std::string> key;
  std::optional<std::string> key_env;

  bool operator==(const ClientKey&) const = default;
};

struct ServerConfig {
  std::string bind = default_bind();
  std::string upstream_url = default_upstream_url();
  // Catch-all remote base URL for the Messages dialect; upstream_url serves
  // chat completions and Responses.
  std::string messages_upstream_url = default_messages_upstream_url();
  std::uint64_t upstream_timeout_secs = 120;
  bool sanitize_tools = false;
  // Browser origins allowed besides the loopback ones; "*" allows every origin.
  std::vector<std::string> cors_allowed_origins;
  // Host names (host, or host:port) answered besides loopback ones and the
  // bind address; any other Host is refused.
  std::vector<std::string> allowed_hosts;
  // What one client may hold: the time for a request head (and between
  // requests), for a request body, and for any write to stall.
  std::uint64_t client_header_timeout_secs = 60;
  std::uint64_t client_body_timeout_secs = 300;
  std::uint64_t client_write_timeout_secs = 300;
  // Server-wide bounds; beyond them new connections and requests are refused.
  // A streamed answer is in flight until its last event, and a developer's
  // tools may hold a thousand streams open at once: the defaults leave room
  // for that and still cap a flood.
  std::uint64_t max_connections = 4096;
  std::uint64_t max_requests_in_flight = 2048;
  // A non-streamed upstream answer larger than this is refused as an upstream error.
  std::uint64_t max_upstream_body_bytes = 64ULL * 1024 * 1024;
  // A request body passed through to an upstream larger than this is refused (413).
  std::uint64_t passthrough_body_limit_bytes = 64ULL * 1024 * 1024;
  // One bound for every header block that crosses keelgard, a client's request
  // head and an upstream's answer head alike: its bytes and its field count.
  std::uint64_t max_header_bytes = 64ULL * 1024;
  std::uint64_t max_header_count = 100;
  // On SIGTERM or SIGINT, how long requests in flight may take to finish
  // before their connections are closed.
  std::uint64_t shutdown_grace_secs = 30;
  // When not empty, every request but /health must carry one of these keys,
  // and no key of a client is forwarded: upstreams get configured keys only.
  std::vector<ClientKey> client_keys;
  // Serve a non-loopback bind address without client keys.
  bool allow_open_bind = false;
  // Environment variables holding the catch-all upstreams' keys; loading
  // reads them once into the two keys below, which the file cannot set.
  std::optional<std::string> upstream_api_key_env;
  std::optional<std::string> messages_upstream_api_key_env;
  std::optional<std::string> upstream_api_key;
  std::optional<std::string> messages_upstream_api_key;

  bool operator==(const ServerConfig&) const = default;
};

struct LlmConfig {
  std::string endpoint = default_llm_endpoint();
  // The local server's Messages endpoint (a full URL); without it Messages
  // requests never go local.
  std::optional<std::string> messages_endpoint;
  // The local server's Responses endpoint (a full URL). Without it a
  // Responses request goes local only to `endpoint`, as chat completions,
  // and only when it translates faithfully.
  std::optional<std::string> responses_endpoint;
  std::string model = default_model();
  std::size_t max_context = 8192;
  float temperature = 0.1F;
  float top_p = 0.9F;
  std::uint32_t top_k = 40;
  float repeat_penalty = 1.1F;
  std::uint64_t timeout_secs = 30;

  // The local server's endpoint for a wire format; nothing when it has none.
  std::optional<std::string_view> endpoint_for(Protocol protocol) const;

  bool operator==(const LlmConfig&) const = default;
};

// Every wire format as the configuration knows it: its name in
// `upstreams[].protocols` and where the local server's endpoint for it is
// set. Chat's is `llm.endpoint`, always there; the others have a setting of
// their own (`own_endpoint`, named `own_endpoint_setting`) and no local
// endpoint without it.
struct LocalServerConfig;

// One wire format as the configuration knows it. Chat's endpoint is the
// server's `endpoint`; every other format has its own optional key, in `llm`
// and in each of `local_servers`.
struct ProtocolSettings {
  Protocol protocol;
  std::string_view name;
  std::optional<std::string> LlmConfig::*own_endpoint = nullptr;
  std::string_view own_endpoint_setting;
  std::optional<std::string> LocalServerConfig::*server_endpoint = nullptr;
  std::string_view server_endpoint_key;
};
std::span<const ProtocolSettings> protocol_settings();

// A header a routing rule looks for: its name (any letter case) and a glob
// its first value must match.
struct RuleHeader {
  std::string name;
  std::string value;

  bool operator==(const RuleHeader&) const = default;
};

// One of the user's routing rules. Its matchers are all optional and must
// all hold; the first rule that matches a request decides where it goes.
struct RoutingRule {
  std::optional<std::string> name;
  std::optional<std::string> model;    // a glob with '*' and '?'
  std::optional<std::string> dialect;  // chat, messages or responses
  std::optional<std::string> profile;  // a key profile's name
  std::optional<std::vector<std::string>> intent;
  std::optional<RuleHeader> header;
  std::string route;  // local, remote or classify
  // Local only: false keeps the request on the machine whatever happens.
  std::optional<bool> fallback;
  std::optional<std::string> upstream;  // remote only: this upstream, by name
  std::optional<std::string> rename;    // the model name sent
  std::optional<std::string> server;    // local only: this local server, by name

  bool operator==(const RoutingRule&) const = default;
};

struct RoutingConfig {
  std::vector<std::string> local_only_intents;
  std::vector<std::string> remote_only_intents;
  std::vector<std::string> fast_local_intents = default_fast_local_intents();
  float confidence_threshold = 0.8F;
  bool uncertain_fallback_to_remote = true;
  std::vector<RoutingRule> rules;
  // How long a request that must go local waits for a busy local server.
  std::uint64_t local_queue_timeout_ms = 30000;

  bool operator==(const RoutingConfig&) const = default;
};

struct TextCompressionConfig {
  std::size_t max_files_in_listing = 20;
  std::size_t max_lines_per_file = 50;
  std::size_t max_diff_hunks = 10;
  bool include_file_sizes = true;
  bool include_timestamps = false;

  bool operator==(const TextCompressionConfig&) const = default;
};

struct ImagePipelineConfig {
  bool enabled = true;
  std::uint32_t max_dimension = 1024;
  std::uint8_t jpeg_quality = 75;
  bool strip_metadata = true;
  std::string ocr_engine = default_ocr_engine();
  float ocr_fallback_threshold = 0.3F;
  std::uint32_t vision_caption_max_tokens = 128;
  bool drop_decorative = true;
  std::vector<std::string> allowed_extensions = default_allowed_extensions();
  std::vector<std::string> ignored_directories = default_ignored_directories();

  bool operator==(const ImagePipelineConfig&) const = default;
};

struct ToolExecutionConfig {
  bool enabled = true;
  std::vector<std::string> allowed_commands = default_allowed_commands();
  std::uint64_t command_timeout_sec = 30;
  std::size_t max_output_bytes = 65536;
  // The record default (whole section absent) asks confirmation for "rm"; a
  // present section without this key asks for none.
  std::vector<std::string> require_confirmation_for = {"rm"};

  bool operator==(const ToolExecutionConfig&) const = default;
};

struct CacheConfig {
  bool enabled = true;
  std::uint64_t ttl_minutes = 60;
  float similarity_threshold = 0.92F;
  bool image_hash_cache = true;
  std::string cache_dir = default_cache_dir();

  bool operator==(const CacheConfig&) const = default;
};

struct LoggingConfig {
  std::string level = default_log_level();
  std::string format = default_log_format();
  std::optional<std::string> file;
  bool include_request_id = true;

  bool operator==(const LoggingConfig&) const = default;
};

// A rule of the user's for the secret guard: a regular expression whose
// first group, if it has one, is the secret.
struct GuardRuleConfig {
  std::string name;
  std::string pattern;
  std::optional<std::string> action;  // the guard's default_action when absent

  bool operator==(const GuardRuleConfig&) const = default;
};

// The secret guard at the boundary: what a request bound for a remote
// upstream is scanned for, and what happens to one that holds a secret.
struct GuardConfig {
  bool enabled = true;
  // What the built-in rules do: "redact", "local", "block" or "log".
  std::string default_action = "redact";
  // Requests to the local server never leave the machine: scanned only on request.
  bool scan_local = false;
  std::vector<GuardRuleConfig> rules;
  // Values never taken for secrets: literals, or patterns written "/.../".
  std::vector<std::string> allow;

  bool operator==(const GuardConfig&) const = default;
};

// What one model's tokens cost, in US dollars per million tokens. Cache
// tokens without a price of their own cost as much as input tokens.
struct ModelPrice {
  std::string model;  // an exact name, or a glob with '*' and '?'
  double input = 0.0;
  double output = 0.0;
  std::optional<double> cache_read;
  std::optional<double> cache_write;

  bool operator==(const ModelPrice&) const = default;
};

// The usage ledger: one row per request on disk, kept for a number of days.
struct UsageConfig {
  bool enabled = true;
  // The SQLite file; $XDG_STATE_HOME/keelgard/usage.db, else
  // ~/.local/state/keelgard/usage.db, when absent.
  std::optional<std::string> database;
  std::uint64_t retention_days = 90;
  // Looked up in order: the first entry whose name or glob matches the model.
  std::vector<ModelPrice> prices;

  bool operator==(const UsageConfig&) const = default;
};

struct UpstreamConfig {
  std::string name;
  std::string url;
  std::optional<std::string> api_key;
  std::optional<std::string> user_agent;
  std::vector<std::string> models;
  // The dialects it speaks, by name (see Protocol); validated on load.
  std::vector<std::string> protocols = default_protocols();
  // Names the environment variable that holds the key, so the file needs no
  // secret; loading reads it once into `api_key`.
  std::optional<std::string> api_key_env;

  bool operator==(const UpstreamConfig&) const = default;
};

// One local model server of a pool. Without `local_servers`, `llm.*`
// describes the one local server, named "default".
struct LocalServerConfig {
  std::string name;
  std::string endpoint;  // its chat-completions endpoint, a full URL
  std::optional<std::string> messages_endpoint;
  std::optional<std::string> responses_endpoint;
  std::string model;
  std::size_t max_context = 8192;
  // Requests it takes at once; a request beyond that waits or goes elsewhere.
  std::uint64_t max_in_flight = 1;

  // Its endpoint for a wire format; nothing when it has none.
  std::optional<std::string_view> endpoint_for(Protocol protocol) const;

  bool operator==(const LocalServerConfig&) const = default;
};

struct ApiKeyProfile {
  std::string name;
  std::string key;
  std::vector<std::string> chain;

  bool operator==(const ApiKeyProfile&) const = default;
};

// The name the catch-all upstream goes by where upstreams are named.
inline constexpr std::string_view kCatchAllName = "catch_all";

// The remote upstream chosen for one request.
struct UpstreamSelection {
  std::string url;
  std::optional<std::string> api_key;
  std::optional<std::string> user_agent;
  // The upstream's name, or "catch_all"; and the key profile that chose it,
  // empty when none did. For the usage ledger, never sent anywhere.
  std::string name;
  std::string profile;

  bool operator==(const UpstreamSelection&) const = default;
};

struct Config {
  ServerConfig server;
  LlmConfig llm;
  RoutingConfig routing;
  TextCompressionConfig text_compression;
  ImagePipelineConfig image_pipeline;
  ToolExecutionConfig tool_execution;
  CacheConfig cache;
  LoggingConfig logging;
  GuardConfig guard;
  UsageConfig usage;
  std::vector<UpstreamConfig> upstreams;
  std::vector<ApiKeyProfile> api_key_profiles;
  // A pool of local servers; empty when `llm.*` describes the one.
  std::vector<LocalServerConfig> local_servers;

  bool operator==(const Config&) const = default;

  // The local servers requests may go to: `local_servers`, or the one that
  // `llm.*` describes, named "default", with no bound on requests in flight.
  std::vector<LocalServerConfig> local_server_list() const;
  // The key profile a client key picks: its name, or nothing.
  std::optional<std::string_view> profile_for(std::optional<std::string_view> client_key) const;
  // The upstream named `name` as a selection, when it speaks `protocol`.
  std::optional<UpstreamSelection> upstream_named(Protocol protocol, std::string_view name) const;

  // Finds the file (given path, "config/default.yaml", the per-user file),
  // then reads, parses and validates it.
  static std::expected<Config, ConfigError> load(const std::filesystem::path& path);
  // Reads, parses and validates one file, then reads the keys that upstreams
  // name by environment variable.
  static std::expected<Config, ConfigError> load_from_file(const std::filesystem::path& path);
  // Reads and validates YAML text; `load_from_file` after reading the file.
  static std::expected<Config, ConfigError> from_yaml(std::string_view text);

  // Picks the remote upstream for a model name and an optional client key.
  UpstreamSelection resolve_upstream(std::string_view model, std::optional<std::string_view> client_key) const;
  // The same choice among the upstreams that speak `protocol`, ending at that
  // dialect's catch-all. Chat's is resolve_upstream.
  UpstreamSelection resolve_upstream(Protocol protocol, std::string_view model,
                                     std::optional<std::string_view> client_key) const;
  // The catch-all of `protocol`'s dialect: its URL and its configured key, if any.
  UpstreamSelection catch_all_upstream(Protocol protocol) const;
};

}  // namespace keelgard::config
