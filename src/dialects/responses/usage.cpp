/*
 * Reads token counts from a whole answer or from a stream's closing event, both through
 * counts_in(). Nothing means there was no report to read, while zero counts mean a report that
 * lacked them. StreamUsage sorts out lines by their text first, so that few need parsing, and
 * stops after the first counts.
 */
#include "dialects/responses/usage.hpp"

#include <simdjson.h>

#include <algorithm>

#include "dialects/token_count.hpp"

namespace keelgard::dialects::responses {
namespace {

namespace dom = simdjson::dom;

std::optional<std::uint64_t> plain_member(dom::object object, std::string_view key) {
  dom::element element;
  if (object[key].get(element) != simdjson::SUCCESS || !element.is_number()) return std::nullopt;
  // The number is written back as text so that plain_count() decides what is a count: 12 passes,
  // 12.5 and -5 do not.
  return plain_count(simdjson::minify(element));
}

std::uint64_t count_of(dom::object object, std::string_view key) { return plain_member(object, key).value_or(0); }

usage::TokenCounts counts_in(dom::object holder) {
  dom::object reported;
  if (holder["usage"].get_object().get(reported) != simdjson::SUCCESS) return usage::TokenCounts{0, 0};
  usage::TokenCounts counts{count_of(reported, "input_tokens"), count_of(reported, "output_tokens")};
  // The cached tokens are part of the input: they are told apart, never
  // counted twice.
  dom::object details;
  if (reported["input_tokens_details"].get_object().get(details) != simdjson::SUCCESS) return counts;
  if (const auto cached = plain_member(details, "cached_tokens")) {
    // Capping at the input keeps the unsigned subtraction from wrapping. Input 100 with 30 cached
    // gives 70 and 30; with 120 cached it gives 0 and 100.
    counts.cache_read = std::min(*cached, *counts.input);
    *counts.input -= *counts.cache_read;
  }
  return counts;
}

bool is_closing_event(std::string_view type) {
  return type == "response.completed" || type == "response.incomplete" || type == "response.failed";
}

}  // namespace

// Defined here so that the header needs no simdjson. Destroying the pointer needs the complete
// type, which is why the destructor and moves are defaulted below it.
struct UsageReader::Parser {
  dom::parser parser;
};

UsageReader::UsageReader() : parser_(std::make_unique<Parser>()) {}
UsageReader::~UsageReader() = default;
UsageReader::UsageReader(UsageReader&&) noexcept = default;
UsageReader& UsageReader::operator=(UsageReader&&) noexcept = default;

std::optional<usage::TokenCounts> UsageReader::in_answer(std::string_view body) {
  dom::element root;
  if (parser_->parser.parse(body.data(), body.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return usage::TokenCounts{0, 0};
  return counts_in(object);
}

std::optional<usage::TokenCounts> UsageReader::in_event(std::string_view payload) {
  dom::object event;
  if (parser_->parser.parse(payload.data(), payload.size()).get_object().get(event) != simdjson::SUCCESS)
    return std::nullopt;
  std::string_view type;
  if (event["type"].get_string().get(type) != simdjson::SUCCESS || !is_closing_event(type)) return std::nullopt;
  dom::object response;
  // A closing event without a response object gives nothing, but a response without "usage" gives
  // zeros.
  if (event["response"].get_object().get(response) != simdjson::SUCCESS) return std::nullopt;
  return counts_in(response);
}

std::optional<usage::TokenCounts> StreamUsage::in_line(std::string_view line) {
  constexpr std::string_view kData = "data:";
  // Most lines are deltas; only the closing event, once, carries the usage.
  if (counted_ || !line.starts_with(kData) || line.find("response.") == std::string_view::npos) return std::nullopt;
  // The space after the colon is optional in an event stream, and at most one belongs to the
  // framing.
  line.remove_prefix(kData.size());
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  auto counts = reader_.in_event(line);
  // Set only when counts came back, so a line that merely mentions "response." does not end the
  // search.
  if (counts) counted_ = true;
  return counts;
}

}  // namespace keelgard::dialects::responses
