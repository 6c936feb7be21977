/*
 * Ties one client request to the calls made for it. The body is parsed with the worker's reader,
 * and only an accepted body becomes a dialect object, whose constructor completes the routing view
 * from the headers and the last user text. The const methods then build the body, URL and headers
 * of an attempt from the borrowed request without changing it, so they can be called again for
 * another destination.
 */
#include "dialects/messages/messages_dialect.hpp"

#include "dialects/messages/headers.hpp"
#include "dialects/messages/request_writer.hpp"
#include "dialects/messages/urls.hpp"
#include "intent/fast_classifier.hpp"
#include "dialects/header_rules.hpp"
#include "http/request_query.hpp"

namespace keelgard::dialects::messages {

std::expected<std::unique_ptr<Dialect>, Rejection> read_request(const http::Request& request,
                                                                WorkerReaders& readers) {
  auto read = readers.request_reader.read(request.body);
  // The rejection goes to the caller as it is, and no dialect object is made.
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_unique<MessagesDialect>(request.body, std::move(*read), request.headers, http::query_of(request),
                                           readers.usage_reader);
}

MessagesDialect::MessagesDialect(std::string_view body, MessagesRequest request, const http::Headers& client_headers,
                                 std::string_view query, UsageReader& usage_reader)
    : body_(body),
      request_(std::move(request)),
      client_headers_(client_headers),
      query_(query),
      usage_reader_(usage_reader) {
  // Works on the member, since the parameter has been moved from. The reader must have set
  // last_user_text by now: the classification is taken from it, and a request without one is
  // classified as empty text.
  routing::RoutingView& view = request_.view;
  view.bypass = bypass_requested(client_headers);
  view.client_key = messages::client_key(client_headers);
  view.classification = intent::FastClassifier::classify_text(view.last_user_text.value_or(std::string()));
  view.protocol = config::Protocol::messages;
}

std::string MessagesDialect::request_body(const routing::BodyOverrides& overrides, bool /*streamed*/) const {
  // A Messages stream always reports its usage: nothing to ask for.
  return messages::write_request(body_, request_, overrides);
}

std::string MessagesDialect::remote_url(std::string_view base_url) const {
  // The qualifier is needed: inside the class a bare remote_url would find this member and not the
  // namespace function.
  return messages::remote_url(base_url, messages::Route::messages, query_);
}

std::string MessagesDialect::local_url(std::string_view endpoint) const {
  return messages::local_url(endpoint, messages::Route::messages, query_);
}

http::Headers MessagesDialect::remote_headers(const config::UpstreamSelection& selection) const {
  return messages::remote_request_headers(client_headers_, selection);
}

http::Headers MessagesDialect::local_headers() const { return messages::local_request_headers(client_headers_); }

std::string_view MessagesDialect::auth_source(const config::UpstreamSelection& selection) const {
  return messages::auth_source(client_headers_, selection);
}

void MessagesDialect::pass_on_headers(const http::Headers& from, http::Headers& to) const {
  // Adds to the headers already in `to`, and leaves out a value with control or non-ASCII bytes
  // even when its name is on the list.
  for (const auto& header : from) {
    if (messages::is_passed_on(header.name) && is_plain_header_text(header.value)) to.add(header.name, header.value);
  }
}

RateLimitHeaderName MessagesDialect::rate_limit_header() const { return messages::is_rate_limit; }

std::optional<usage::TokenCounts> MessagesDialect::usage_in_answer(std::string_view body) {
  return usage_reader_.in_answer(body);
}

// A new finder per call, so what is gathered from one stream does not mix with another's;
// usage_in_answer goes through the worker's shared reader instead.
std::unique_ptr<dialects::StreamUsageFinder> MessagesDialect::stream_usage() const {
  return std::make_unique<messages::StreamUsage>();
}

}  // namespace keelgard::dialects::messages
