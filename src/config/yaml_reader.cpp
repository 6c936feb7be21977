/*
 * Turns YAML text into a Config, or into one message with a key path and a position.
 * `read_config_yaml` counts the documents, loads the single one and gives it to `read_record` with
 * a table of fields. Each table entry pairs a key with a reader, which takes a scalar, a list or a
 * nested record, so the walk follows the tables down. The first Failure at any depth ends the read
 * and passes up unchanged until `describe` formats it. One Context goes through all of these
 * calls.
 */
#include "config/yaml_reader.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <limits>
#include <sstream>

#include "config/yaml_mapping.hpp"
#include "config/yaml_scalar.hpp"

namespace keelgard::config {
namespace {

// What went wrong and where, kept in parts until `describe` joins them, so that a reader at any
// depth can hand it up without rewording.
struct Failure {
  std::string path;  // dotted key path, "upstreams[0].url"; empty at the root
  std::string message;
  YAML::Mark mark;
};

// A reader gives back its value or the first failure it meets; failures are not collected.
template <class T>
using Read = std::expected<T, Failure>;

// State shared by the whole read of one configuration. The budget shrinks as merges expand, so
// readers take the context by reference: a copy would give a section a full budget of its own.
struct Context {
  std::size_t merge_budget = kMergeBudget;
};

// The root has an empty path, so its keys get no leading dot: "" and "server" give "server", then
// "server" and "bind" give "server.bind".
std::string child_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

// For a node of the wrong kind. The mark is the value's own position, not that of its key.
std::unexpected<Failure> invalid_type(const YAML::Node& node, const std::string& path, std::string_view expected) {
  return std::unexpected(
      Failure{path, fmt::format("invalid type: {}, expected {}", describe_value(node), expected), node.Mark()});
}

// ---- values ----------------------------------------------------------------

Read<std::string> read_text(const YAML::Node& node, const std::string& path, Context&) {
  // Any scalar reads as text as written, so `api_key: 12345` is the text "12345".
  if (!node.IsScalar()) return invalid_type(node, path, "a string");
  // A null node is not a scalar to yaml-cpp, so a text key written without a value has already
  // failed above.
  return node.Scalar();
}

Read<std::optional<std::string>> read_optional_text(const YAML::Node& node, const std::string& path, Context& ctx) {
  // Null is stored as no value and replaces any default the record held. A quoted empty text is
  // not null and stays an empty text.
  if (node.IsNull()) return std::nullopt;
  return read_text(node, path, ctx);
}

Read<std::vector<std::string>> read_text_list(const YAML::Node& node, const std::string& path, Context& ctx) {
  // A key written without a value ("models:") is an empty list, not an error.
  if (node.IsNull()) return std::vector<std::string>{};
  // A lone scalar is not taken as a list of one: "models: m" is an error, "models: [m]" is not.
  if (!node.IsSequence()) return invalid_type(node, path, "a sequence");
  std::vector<std::string> items;
  items.reserve(node.size());
  for (std::size_t i = 0; i < node.size(); ++i) {
    // The index joins the path, so a bad third model of the first upstream is reported at
    // "upstreams[0].models[2]".
    auto item = read_text(node[i], fmt::format("{}[{}]", path, i), ctx);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

Read<bool> read_bool(const YAML::Node& node, const std::string& path, Context&) {
  // The dereference relies on `scalar_kind` and `parse_bool` agreeing: whatever one calls a
  // boolean the other must parse. Keep them in step.
  if (scalar_kind(node) == ScalarKind::boolean) return *parse_bool(node.Scalar());
  return invalid_type(node, path, "a boolean");
}

Read<float> read_f32(const YAML::Node& node, const std::string& path, Context&) {
  if (node.IsScalar()) {
    const ScalarKind kind = scalar_kind(node);
    // Whole numbers are welcome, so "temperature: 1" reads as 1.0. A scalar of another kind, or
    // one that `parse_float` gives no value for, falls through to the type error.
    if (kind == ScalarKind::integer || kind == ScalarKind::floating) {
      if (const auto value = parse_float(node.Scalar())) return static_cast<float>(*value);
    }
  }
  return invalid_type(node, path, "f32");
}

// A price or a rate: any finite number; validation says which are allowed.
Read<double> read_f64(const YAML::Node& node, const std::string& path, Context&) {
  if (node.IsScalar()) {
    const ScalarKind kind = scalar_kind(node);
    if (kind == ScalarKind::integer || kind == ScalarKind::floating) {
      if (const auto value = parse_float(node.Scalar())) return *value;
    }
  }
  return invalid_type(node, path, "f64");
}

Read<std::optional<double>> read_optional_f64(const YAML::Node& node, const std::string& path, Context& ctx) {
  // Keeps "no price" apart from a price of zero: "cache_read:" gives no value, "cache_read: 0"
  // gives 0.
  if (node.IsNull()) return std::optional<double>{};
  return read_f64(node, path, ctx);
}

// Reads an integer that must fit T. A node that is not an integer is a type error, while an
// integer out of range is a value error that quotes the number. The range is checked before the
// cast, so nothing wraps: for u8, 255 passes, and 256 and -1 fail.
template <class T>
Read<T> read_unsigned(const YAML::Node& node, const std::string& path, std::string_view type_name) {
  if (!node.IsScalar() || scalar_kind(node) != ScalarKind::integer) return invalid_type(node, path, type_name);
  const std::string& text = node.Scalar();
  // Dereferenced unchecked: `parse_integer` must accept whatever `scalar_kind` calls an integer.
  const ParsedInteger value = *parse_integer(text);
  // `magnitude` may be empty, so it is tested before it is dereferenced, and an integer without
  // one counts as not fitting. A negative sign is tolerated on zero alone: -0 reads as 0.
  const bool fits = value.magnitude && (!value.negative || *value.magnitude == 0) &&
                    *value.magnitude <= std::numeric_limits<T>::max();
  if (!fits) {
    return std::unexpected(
        Failure{path, fmt::format("invalid value: integer `{}`, expected {}", integer_text(value, text), type_name),
                node.Mark()});
  }
  return static_cast<T>(*value.magnitude);
}

// This reader and the three after it give `read_unsigned` the signature that `store` calls, and
// the type name used in messages.
Read<std::uint8_t> read_u8(const YAML::Node& n, const std::string& p, Context&) {
  return read_unsigned<std::uint8_t>(n, p, "u8");
}
Read<std::uint32_t> read_u32(const YAML::Node& n, const std::string& p, Context&) {
  return read_unsigned<std::uint32_t>(n, p, "u32");
}
Read<std::uint64_t> read_u64(const YAML::Node& n, const std::string& p, Context&) {
  return read_unsigned<std::uint64_t>(n, p, "u64");
}
// The upper limit follows the platform's size_t, so on a 32-bit build it is lower than that of
// `read_u64`.
Read<std::size_t> read_usize(const YAML::Node& n, const std::string& p, Context&) {
  return read_unsigned<std::size_t>(n, p, "usize");
}

// ---- records ---------------------------------------------------------------

template <class Record>
struct Field {
  // Compared exactly, case included, with the key as written.
  std::string_view key;
  // A plain function pointer hides the type of the member, so fields of different types fit in one
  // array for the record.
  Read<void> (*read)(const YAML::Node&, const std::string&, Record&, Context&);
  // Asks that the key be present; whether its value will do is up to the reader and to validation.
  bool required = false;
};

// Left undefined on purpose: just the specialization for pointers to members has a body, so
// anything else fails to compile.
template <class>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Record = R;
};
// The record type comes from the member pointer itself, so a table that mixes members of two
// records does not compile.
template <auto Member>
using RecordOf = typename MemberPointer<decltype(Member)>::Record;

// The function behind a table entry: reads the value, then puts it in its member. On failure the
// member keeps what it had.
template <auto Member, auto ReadValue>
Read<void> store(const YAML::Node& node, const std::string& path, RecordOf<Member>& record, Context& ctx) {
  auto value = ReadValue(node, path, ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  // A plain assignment, so the reader has to suit the member: one that returns a wider number than
  // the member holds would narrow here without an error.
  record.*Member = std::move(*value);
  return {};
}

enum class Presence { optional, required };

// Builds one table row at compile time. `key` is kept as a view, so it must be a string literal or
// something else that lives as long as the table.
template <auto Member, auto ReadValue>
constexpr Field<RecordOf<Member>> field(std::string_view key, Presence presence = Presence::optional) {
  return {key, &store<Member, ReadValue>, presence == Presence::required};
}

// Fills `record` (which holds the defaults for absent keys) from a mapping.
template <class Record, std::size_t N>
Read<Record> read_record(const YAML::Node& node, const std::string& path, Context& ctx, Record record,
                         const std::array<Field<Record>, N>& fields, std::string_view record_name) {
  // A section written without a value ("cache:") reads as an empty mapping.
  std::vector<MappingEntry> entries;
  if (node.IsMap()) {
    // Merges are resolved before keys are matched, so a value brought in by "<<" fills a field, or
    // satisfies a required one, as if it were written here.
    auto resolved = mapping_entries(node, ctx.merge_budget);
    // The path is that of this mapping, while the mark is that of the node at which the merge went
    // wrong.
    if (!resolved) return std::unexpected(Failure{path, resolved.error().message, resolved.error().at.Mark()});
    entries = std::move(*resolved);
  } else if (!node.IsNull()) {
    // A scalar or a list where a record belongs ends up here.
    return invalid_type(node, path, fmt::format("struct {}", record_name));
  }
  std::array<bool, N> seen{};
  for (const MappingEntry& entry : entries) {
    std::size_t i = 0;
    while (i < N && fields[i].key != entry.key) ++i;
    // Keys that are not scalars arrive as empty text, match no field and drop out here as well.
    // The value under an ignored key is not read, so it cannot cause an error.
    if (i == N) continue;  // keys a record does not define are ignored
    // Just a key written twice in the mapping itself gets here; `mapping_entries` has already
    // dropped merged keys that repeat one.
    if (seen[i]) {
      return std::unexpected(Failure{path, fmt::format("duplicate field `{}`", entry.key), entry.key_node.Mark()});
    }
    seen[i] = true;
    // Fields are read in the order of the entries, not of the table, so with two bad values the
    // one written first is reported.
    if (auto read = fields[i].read(entry.value, child_path(path, entry.key), record, ctx); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  // Runs after all entries are read, so a bad value is reported ahead of a missing key. A required
  // key written without a value counts as seen and is left to its reader. A null node has no
  // entries, so a bare "-" under client_keys fails here with "missing field `name`".
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(Failure{path, fmt::format("missing field `{}`", fields[i].key), node.Mark()});
    }
  }
  return record;
}

// The list form of a record. Null gives an empty list, as in `read_text_list`, and one bad item
// fails the whole list. `ReadItem` is a template argument, which lets a use such as
// `read_record_list<ClientKey, read_client_key>` go into a table like any scalar reader.
template <class Item, auto ReadItem>
Read<std::vector<Item>> read_record_list(const YAML::Node& node, const std::string& path, Context& ctx) {
  if (node.IsNull()) return std::vector<Item>{};
  if (!node.IsSequence()) return invalid_type(node, path, "a sequence");
  std::vector<Item> items;
  items.reserve(node.size());
  for (std::size_t i = 0; i < node.size(); ++i) {
    auto item = ReadItem(node[i], fmt::format("{}[{}]", path, i), ctx);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// Both `key` and `key_env` may be absent as far as reading goes; validation then asks for exactly
// one of them.
constexpr std::array kClientKeyFields = {
    field<&ClientKey::name, read_text>("name", Presence::required),
    field<&ClientKey::key, read_optional_text>("key"),
    field<&ClientKey::key_env, read_optional_text>("key_env"),
};

// Must stand before the server table, which names it as a template argument. The same order holds
// for the other item readers and the tables that use them.
Read<ClientKey> read_client_key(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, ClientKey{}, kClientKeyFields, "ClientKey");
}

// The catch-all keys can be given here just as the names of variables: `upstream_api_key` is not
// in the table, so writing it has no effect.
constexpr std::array kServerFields = {
    field<&ServerConfig::bind, read_text>("bind"),
    field<&ServerConfig::upstream_url, read_text>("upstream_url"),
    field<&ServerConfig::messages_upstream_url, read_text>("messages_upstream_url"),
    field<&ServerConfig::upstream_timeout_secs, read_u64>("upstream_timeout_secs"),
    field<&ServerConfig::sanitize_tools, read_bool>("sanitize_tools"),
    field<&ServerConfig::cors_allowed_origins, read_text_list>("cors_allowed_origins"),
    field<&ServerConfig::allowed_hosts, read_text_list>("allowed_hosts"),
    field<&ServerConfig::client_header_timeout_secs, read_u64>("client_header_timeout_secs"),
    field<&ServerConfig::client_body_timeout_secs, read_u64>("client_body_timeout_secs"),
    field<&ServerConfig::client_write_timeout_secs, read_u64>("client_write_timeout_secs"),
    field<&ServerConfig::max_connections, read_u64>("max_connections"),
    field<&ServerConfig::max_requests_in_flight, read_u64>("max_requests_in_flight"),
    field<&ServerConfig::max_upstream_body_bytes, read_u64>("max_upstream_body_bytes"),
    field<&ServerConfig::passthrough_body_limit_bytes, read_u64>("passthrough_body_limit_bytes"),
    field<&ServerConfig::max_header_bytes, read_u64>("max_header_bytes"),
    field<&ServerConfig::max_header_count, read_u64>("max_header_count"),
    field<&ServerConfig::shutdown_grace_secs, read_u64>("shutdown_grace_secs"),
    field<&ServerConfig::client_keys, read_record_list<ClientKey, read_client_key>>("client_keys"),
    field<&ServerConfig::allow_open_bind, read_bool>("allow_open_bind"),
    field<&ServerConfig::upstream_api_key_env, read_optional_text>("upstream_api_key_env"),
    field<&ServerConfig::messages_upstream_api_key_env, read_optional_text>("messages_upstream_api_key_env"),
};

// The two dialect endpoints may be written without a value, which means none. "endpoint:" or
// "model:" without a value is a type error.
constexpr std::array kLlmFields = {
    field<&LlmConfig::endpoint, read_text>("endpoint"),
    field<&LlmConfig::messages_endpoint, read_optional_text>("messages_endpoint"),
    field<&LlmConfig::responses_endpoint, read_optional_text>("responses_endpoint"),
    field<&LlmConfig::model, read_text>("model"),
    field<&LlmConfig::max_context, read_usize>("max_context"),
    field<&LlmConfig::temperature, read_f32>("temperature"),
    field<&LlmConfig::top_p, read_f32>("top_p"),
    field<&LlmConfig::top_k, read_u32>("top_k"),
    field<&LlmConfig::repeat_penalty, read_f32>("repeat_penalty"),
    field<&LlmConfig::timeout_secs, read_u64>("timeout_secs"),
};

// Keeps an absent list apart from an empty one: "intent:" gives no value, "intent: []" gives an
// empty list. Null has to be caught before `read_text_list`, which would turn it into an empty
// list.
Read<std::optional<std::vector<std::string>>> read_optional_text_list(const YAML::Node& node, const std::string& path,
                                                                     Context& ctx) {
  if (node.IsNull()) return std::optional<std::vector<std::string>>{};
  auto value = read_text_list(node, path, ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::vector<std::string>>(std::move(*value));
}

// Three outcomes: true, false, or no value when nothing is written after the key, so "not set"
// does not turn into false.
Read<std::optional<bool>> read_optional_bool(const YAML::Node& node, const std::string& path, Context& ctx) {
  if (node.IsNull()) return std::optional<bool>{};
  auto value = read_bool(node, path, ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<bool>(*value);
}

constexpr std::array kRuleHeaderFields = {
    field<&RuleHeader::name, read_text>("name", Presence::required),
    field<&RuleHeader::value, read_text>("value", Presence::required),
};

Read<std::optional<RuleHeader>> read_rule_header(const YAML::Node& n, const std::string& p, Context& ctx) {
  // "header:" without a value is no header at all, while "header: {}" is a header that lacks its
  // name, and fails.
  if (n.IsNull()) return std::optional<RuleHeader>{};
  return read_record(n, p, ctx, RuleHeader{}, kRuleHeaderFields, "RuleHeader");
}

// `route` is the one key a rule must have. It reads as any text here, as do the names under
// upstream, server and profile; reading does not look them up.
constexpr std::array kRoutingRuleFields = {
    field<&RoutingRule::name, read_optional_text>("name"),
    field<&RoutingRule::model, read_optional_text>("model"),
    field<&RoutingRule::dialect, read_optional_text>("dialect"),
    field<&RoutingRule::profile, read_optional_text>("profile"),
    field<&RoutingRule::intent, read_optional_text_list>("intent"),
    field<&RoutingRule::header, read_rule_header>("header"),
    field<&RoutingRule::route, read_text>("route", Presence::required),
    field<&RoutingRule::fallback, read_optional_bool>("fallback"),
    field<&RoutingRule::upstream, read_optional_text>("upstream"),
    field<&RoutingRule::rename, read_optional_text>("rename"),
    field<&RoutingRule::server, read_optional_text>("server"),
};

Read<RoutingRule> read_routing_rule(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, RoutingRule{}, kRoutingRuleFields, "RoutingRule");
}

// A server in this list must give its own name, endpoint and model. The llm section may leave out
// endpoint and model and keep their defaults.
constexpr std::array kLocalServerFields = {
    field<&LocalServerConfig::name, read_text>("name", Presence::required),
    field<&LocalServerConfig::endpoint, read_text>("endpoint", Presence::required),
    field<&LocalServerConfig::messages_endpoint, read_optional_text>("messages_endpoint"),
    field<&LocalServerConfig::responses_endpoint, read_optional_text>("responses_endpoint"),
    field<&LocalServerConfig::model, read_text>("model", Presence::required),
    field<&LocalServerConfig::max_context, read_usize>("max_context"),
    field<&LocalServerConfig::max_in_flight, read_u64>("max_in_flight"),
};

Read<LocalServerConfig> read_local_server(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, LocalServerConfig{}, kLocalServerFields, "LocalServerConfig");
}

// A list that is written replaces the default one and does not add to it. The threshold is checked
// for type here; its range of 0 to 1 is left to `validate`.
constexpr std::array kRoutingFields = {
    field<&RoutingConfig::local_only_intents, read_text_list>("local_only_intents"),
    field<&RoutingConfig::remote_only_intents, read_text_list>("remote_only_intents"),
    field<&RoutingConfig::fast_local_intents, read_text_list>("fast_local_intents"),
    field<&RoutingConfig::confidence_threshold, read_f32>("confidence_threshold"),
    field<&RoutingConfig::uncertain_fallback_to_remote, read_bool>("uncertain_fallback_to_remote"),
    field<&RoutingConfig::rules, read_record_list<RoutingRule, read_routing_rule>>("rules"),
    field<&RoutingConfig::local_queue_timeout_ms, read_u64>("local_queue_timeout_ms"),
};

constexpr std::array kTextCompressionFields = {
    field<&TextCompressionConfig::max_files_in_listing, read_usize>("max_files_in_listing"),
    field<&TextCompressionConfig::max_lines_per_file, read_usize>("max_lines_per_file"),
    field<&TextCompressionConfig::max_diff_hunks, read_usize>("max_diff_hunks"),
    field<&TextCompressionConfig::include_file_sizes, read_bool>("include_file_sizes"),
    field<&TextCompressionConfig::include_timestamps, read_bool>("include_timestamps"),
};

// The width of a number is a first filter: a jpeg_quality of 300 does not fit u8 and fails while
// reading, whereas 200 fits and is refused by `validate`, which allows 1 to 100.
constexpr std::array kImagePipelineFields = {
    field<&ImagePipelineConfig::enabled, read_bool>("enabled"),
    field<&ImagePipelineConfig::max_dimension, read_u32>("max_dimension"),
    field<&ImagePipelineConfig::jpeg_quality, read_u8>("jpeg_quality"),
    field<&ImagePipelineConfig::strip_metadata, read_bool>("strip_metadata"),
    field<&ImagePipelineConfig::ocr_engine, read_text>("ocr_engine"),
    field<&ImagePipelineConfig::ocr_fallback_threshold, read_f32>("ocr_fallback_threshold"),
    field<&ImagePipelineConfig::vision_caption_max_tokens, read_u32>("vision_caption_max_tokens"),
    field<&ImagePipelineConfig::drop_decorative, read_bool>("drop_decorative"),
    field<&ImagePipelineConfig::allowed_extensions, read_text_list>("allowed_extensions"),
    field<&ImagePipelineConfig::ignored_directories, read_text_list>("ignored_directories"),
};

constexpr std::array kToolExecutionFields = {
    field<&ToolExecutionConfig::enabled, read_bool>("enabled"),
    field<&ToolExecutionConfig::allowed_commands, read_text_list>("allowed_commands"),
    field<&ToolExecutionConfig::command_timeout_sec, read_u64>("command_timeout_sec"),
    field<&ToolExecutionConfig::max_output_bytes, read_usize>("max_output_bytes"),
    field<&ToolExecutionConfig::require_confirmation_for, read_text_list>("require_confirmation_for"),
};

constexpr std::array kCacheFields = {
    field<&CacheConfig::enabled, read_bool>("enabled"),
    field<&CacheConfig::ttl_minutes, read_u64>("ttl_minutes"),
    field<&CacheConfig::similarity_threshold, read_f32>("similarity_threshold"),
    field<&CacheConfig::image_hash_cache, read_bool>("image_hash_cache"),
    field<&CacheConfig::cache_dir, read_text>("cache_dir"),
};

// `format` reads as any text; `validate` then accepts just "pretty" and "json".
constexpr std::array kLoggingFields = {
    field<&LoggingConfig::level, read_text>("level"),
    field<&LoggingConfig::format, read_text>("format"),
    field<&LoggingConfig::file, read_optional_text>("file"),
    field<&LoggingConfig::include_request_id, read_bool>("include_request_id"),
};

// A pattern is kept as written, so an unquoted 12345 is the pattern "12345". Whether it can be
// used as a pattern is found out in validation.
constexpr std::array kGuardRuleFields = {
    field<&GuardRuleConfig::name, read_text>("name", Presence::required),
    field<&GuardRuleConfig::pattern, read_text>("pattern", Presence::required),
    field<&GuardRuleConfig::action, read_optional_text>("action"),
};

Read<GuardRuleConfig> read_guard_rule(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, GuardRuleConfig{}, kGuardRuleFields, "GuardRuleConfig");
}

constexpr std::array kGuardFields = {
    field<&GuardConfig::enabled, read_bool>("enabled"),
    field<&GuardConfig::default_action, read_text>("default_action"),
    field<&GuardConfig::scan_local, read_bool>("scan_local"),
    field<&GuardConfig::rules, read_record_list<GuardRuleConfig, read_guard_rule>>("rules"),
    field<&GuardConfig::allow, read_text_list>("allow"),
};

// The two cache prices are optional in both senses: the key may be left out, or written without a
// value.
constexpr std::array kModelPriceFields = {
    field<&ModelPrice::model, read_text>("model", Presence::required),
    field<&ModelPrice::input, read_f64>("input", Presence::required),
    field<&ModelPrice::output, read_f64>("output", Presence::required),
    field<&ModelPrice::cache_read, read_optional_f64>("cache_read"),
    field<&ModelPrice::cache_write, read_optional_f64>("cache_write"),
};

Read<ModelPrice> read_model_price(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, ModelPrice{}, kModelPriceFields, "ModelPrice");
}

// "database:" without a value means no database was named, which passes validation; an empty text
// in quotes is refused there.
constexpr std::array kUsageFields = {
    field<&UsageConfig::enabled, read_bool>("enabled"),
    field<&UsageConfig::database, read_optional_text>("database"),
    field<&UsageConfig::retention_days, read_u64>("retention_days"),
    field<&UsageConfig::prices, read_record_list<ModelPrice, read_model_price>>("prices"),
};

Read<UsageConfig> read_usage(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, UsageConfig{}, kUsageFields, "UsageConfig");
}

// Leaving `protocols` out keeps the default of UpstreamConfig. Writing "protocols:" with nothing
// after it makes the list empty, which `validate_upstreams` refuses.
constexpr std::array kUpstreamFields = {
    field<&UpstreamConfig::name, read_text>("name", Presence::required),
    field<&UpstreamConfig::url, read_text>("url", Presence::required),
    field<&UpstreamConfig::api_key, read_optional_text>("api_key"),
    field<&UpstreamConfig::api_key_env, read_optional_text>("api_key_env"),
    field<&UpstreamConfig::user_agent, read_optional_text>("user_agent"),
    field<&UpstreamConfig::models, read_text_list>("models"),
    field<&UpstreamConfig::protocols, read_text_list>("protocols"),
};

// `chain` must be written but may be empty: "chain:" counts as present and reads as an empty list,
// and such a profile resolves to the catch-all.
constexpr std::array kApiKeyProfileFields = {
    field<&ApiKeyProfile::name, read_text>("name", Presence::required),
    field<&ApiKeyProfile::key, read_text>("key", Presence::required),
    field<&ApiKeyProfile::chain, read_text_list>("chain", Presence::required),
};

// Like most section readers here, starts from a default record, so a key left out of a written
// section keeps the default it would have with the section absent. `read_tool_execution` is the
// exception.
Read<ServerConfig> read_server(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, ServerConfig{}, kServerFields, "ServerConfig");
}
Read<LlmConfig> read_llm(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, LlmConfig{}, kLlmFields, "LlmConfig");
}
Read<RoutingConfig> read_routing(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, RoutingConfig{}, kRoutingFields, "RoutingConfig");
}
Read<TextCompressionConfig> read_text_compression(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, TextCompressionConfig{}, kTextCompressionFields, "TextCompressionConfig");
}
Read<ImagePipelineConfig> read_image_pipeline(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, ImagePipelineConfig{}, kImagePipelineFields, "ImagePipelineConfig");
}
Read<ToolExecutionConfig> read_tool_execution(const YAML::Node& n, const std::string& p, Context& ctx) {
  // Only a wholly absent section asks confirmation for "rm"; a written section
  // lists every command that needs one.
  ToolExecutionConfig written_section;
  // A section that sets just "enabled: true" therefore ends with an empty list. "tool_execution:"
  // with no value also counts as written, since this reader runs for it too.
  written_section.require_confirmation_for.clear();
  return read_record(n, p, ctx, std::move(written_section), kToolExecutionFields, "ToolExecutionConfig");
}
Read<CacheConfig> read_cache(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, CacheConfig{}, kCacheFields, "CacheConfig");
}
Read<LoggingConfig> read_logging(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, LoggingConfig{}, kLoggingFields, "LoggingConfig");
}
Read<GuardConfig> read_guard(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, GuardConfig{}, kGuardFields, "GuardConfig");
}
Read<UpstreamConfig> read_upstream(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, UpstreamConfig{}, kUpstreamFields, "UpstreamConfig");
}
Read<ApiKeyProfile> read_api_key_profile(const YAML::Node& n, const std::string& p, Context& ctx) {
  return read_record(n, p, ctx, ApiKeyProfile{}, kApiKeyProfileFields, "ApiKeyProfile");
}

// The root table. No section is required, so one that is absent keeps the defaults in Config. A
// new section needs a row here, besides its own table and reader, or its key is ignored.
constexpr std::array kConfigFields = {
    field<&Config::server, read_server>("server"),
    field<&Config::llm, read_llm>("llm"),
    field<&Config::routing, read_routing>("routing"),
    field<&Config::text_compression, read_text_compression>("text_compression"),
    field<&Config::image_pipeline, read_image_pipeline>("image_pipeline"),
    field<&Config::tool_execution, read_tool_execution>("tool_execution"),
    field<&Config::cache, read_cache>("cache"),
    field<&Config::logging, read_logging>("logging"),
    field<&Config::guard, read_guard>("guard"),
    field<&Config::usage, read_usage>("usage"),
    field<&Config::upstreams, read_record_list<UpstreamConfig, read_upstream>>("upstreams"),
    field<&Config::api_key_profiles, read_record_list<ApiKeyProfile, read_api_key_profile>>("api_key_profiles"),
    field<&Config::local_servers, read_record_list<LocalServerConfig, read_local_server>>("local_servers"),
};

// Joins the parts as "path: message at line L column C", leaving out the path at the root and the
// position when there is none.
std::string describe(const Failure& failure) {
  std::string text = failure.path.empty() ? failure.message : fmt::format("{}: {}", failure.path, failure.message);
  if (!failure.mark.is_null()) {
    text += fmt::format(" at line {} column {}", failure.mark.line + 1, failure.mark.column + 1);
  }
  return text;
}

// Counts the documents of a stream, stopping at two: some inputs make the
// parser produce empty documents without end, so it must not read them all.
class DocumentCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  // Nulls and aliases are not counted, so a document that holds nothing but a null has no content.
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override { ++nodes; }
  // An empty list or mapping still counts as content, because its start is an event: "[]" gives
  // one node.
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    ++nodes;
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    ++nodes;
  }
  void OnMapEnd() override {}

  std::size_t nodes = 0;
};

// Documents with content, up to two, read until the first empty one; an
// empty or comment-only stream has none.
int count_documents(const std::string& source) {
  // The parser reads from this stream as it goes, so the stream has to outlive it.
  std::istringstream input(source);
  YAML::Parser parser(input);
  int documents = 0;
  // "a: 1" gives 1, and the second round finds no further document. Two documents with content
  // give 2, which is all the caller needs to refuse the text. One followed by an empty document
  // gives 1.
  for (int parsed = 0; parsed < 2; ++parsed) {
    // A fresh counter each round, so that `nodes` speaks of this document alone.
    DocumentCounter counter;
    if (!parser.HandleNextDocument(counter) || counter.nodes == 0) break;  // an empty document ends the stream
    ++documents;
  }
  return documents;
}

}  // namespace

// Parses the text twice: once as bare events to count documents, then into nodes to read them. The
// count comes first, so that a text with several documents is refused before any node is built.
std::expected<Config, std::string> read_config_yaml(std::string_view text) {
  try {
    const std::string source(text);
    const int documents = count_documents(source);
    // No document at all (an empty file, or only comments) is an empty mapping.
    if (documents == 0) return Config{};
    // `YAML::Load` builds just the first document, so without this check the rest would be dropped
    // without a word.
    if (documents > 1) {
      return std::unexpected("deserializing from YAML containing more than one document is not supported");
    }
    const YAML::Node document = YAML::Load(source);
    if (document.IsNull()) return Config{};
    // Made anew for each call, so each configuration starts with the full merge budget.
    Context ctx;
    // `Config{}` brings the defaults for absent sections, and the empty path marks the root.
    auto config = read_record(document, std::string(), ctx, Config{}, kConfigFields, "Config");
    if (!config) return std::unexpected(describe(config.error()));
    return std::move(*config);
  } catch (const YAML::Exception& e) {
    // Syntax errors come as exceptions from either parse and know no key path, just a position.
    // `msg` is used and not `what()`, whose text already holds the position that `describe` adds.
    return std::unexpected(describe(Failure{std::string(), e.msg, e.mark}));
  }
}

}  // namespace keelgard::config
