#pragma once
// The Responses dialect as the executors and the routing plan see them: the
// client's body with only the model and the kept input items replaced, or,
// for a local server that speaks only chat completions, the request in chat
// form with the answer written back as Responses; chat's key and rate-limit
// headers; usage from the answer's "usage" or the stream's closing event.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/rejection.hpp"
#include "dialects/responses/request_reader.hpp"
#include "dialects/responses/responses_request.hpp"
#include "http/message.hpp"
#include "dialects/responses/usage.hpp"
#include "routing/plan.hpp"
#include "dialects/dialect.hpp"
#include "dialects/openai_dialect.hpp"
#include "translate/chat_request_from_responses.hpp"

namespace keelgard::dialects::responses {

// What one worker keeps from Responses request to Responses request: the
// readers' buffers grow once to the largest body seen.
struct WorkerReaders {
  RequestReader request_reader;
  UsageReader usage_reader;
  translate::ChatTranslator chat_translator;
};

// Reads a posted Responses body (declared as JSON) into a record of where its
// parts are; a refusal names the field. The client's request outlives what
// is read: its body and query string are borrowed.
std::expected<std::unique_ptr<Dialect>, Rejection> read_request(const http::Request& request,
                                                                WorkerReaders& readers);

class ResponsesDialect final : public OpenAiDialect {
 public:
  // Borrows the body and the worker's readers for the life of the request.
  // `query` is the client's query string ("" or starting with "?"), sent
  // along to the remote side.
  ResponsesDialect(std::string_view body, ResponsesRequest request, std::optional<std::string> authorization,
                   bool bypass, std::string_view query, WorkerReaders& readers);
  ResponsesDialect(const ResponsesDialect&) = delete;
  ResponsesDialect& operator=(const ResponsesDialect&) = delete;

  const routing::RoutingView& routing_view() const override { return request_.view; }
  // Why a request that could have gone local goes remote, in a debug line.
  void planned(const routing::Plan& plan) const override;

  std::string request_body(const routing::BodyOverrides& overrides, bool streamed) const override;
  std::string remote_url(std::string_view base_url) const override;
  std::string local_url(std::string_view endpoint) const override;
  std::optional<usage::TokenCounts> usage_in_answer(std::string_view body) override;
  std::unique_ptr<dialects::StreamUsageFinder> stream_usage() const override;
  metrics::DialectLabel metric_dialect() const override { return metrics::DialectLabel::responses; }
  std::expected<std::string, std::string> answer_body(const routing::Attempt& attempt, unsigned status,
                                                      std::string body) override;
  std::unique_ptr<http::BodyStream> answer_events(const routing::Attempt& attempt, unsigned status,
                                                  std::unique_ptr<http::BodyStream> events) override;

 private:
  bool translates_to_chat() const override { return true; }
  void read_as_chat() override;

  std::string_view body_;
  ResponsesRequest request_;
  std::string_view query_;
  UsageReader& usage_reader_;
  translate::ChatTranslator& chat_translator_;
  bool read_as_chat_ = false;
  // What reading it as chat gave: the translation, or why there is none.
  std::optional<translate::ChatTranslation> chat_;
  std::optional<std::string> untranslatable_reason_;
};

}  // namespace keelgard::dialects::responses
