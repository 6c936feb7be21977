/*
 * Turns an HTTP request into a DialectRequest for the Responses dialect. read_responses has the
 * worker's reader parse the body and, if that succeeds, wraps the record in a ReadResponses, which
 * owns it along with the authorization value and builds a ResponsesDialect that borrows both. The
 * dialect also borrows the request's body and the worker's usage reader, so the request and the
 * worker must outlive the returned object. planned() has something to say about translation only
 * after planning has used the routing view.
 */
#include "server/responses_route.hpp"

#include "dialects/responses/request_reader.hpp"
#include "log/log.hpp"
#include "server/chat_request_headers.hpp"
#include "server/request_query.hpp"
#include "server/responses_dialect.hpp"
#include "text/one_line.hpp"

namespace keelgard::server {
namespace {

namespace responses = dialects::responses;

// Neither copyable nor movable, because dialect_ holds references to its sibling members; a copy's
// dialect would still point into the source object.
class ReadResponses final : public DialectRequest {
 public:
  ReadResponses(const http::Request& request, responses::ResponsesRequest read, responses::UsageReader& usage_reader)
      : read_(std::move(read)),
        authorization_(authorization_value(request.headers)),
        dialect_(request.body, read_, authorization_, query_of(request), usage_reader) {}
  ReadResponses(const ReadResponses&) = delete;
  ReadResponses& operator=(const ReadResponses&) = delete;

  Dialect& dialect() override { return dialect_; }
  routing::RoutingView routing_view(bool bypass) override { return dialect_.routing_view(bypass); }
  std::string_view model() const override { return read_.view.model; }
  std::size_t item_count() const override { return read_.view.conversation.size(); }
  bool streamed() const override { return read_.view.stream; }

  // Why a request that could have gone local goes remote.
  void planned(const routing::Plan& plan) const override {
    // A plan that starts locally needs no explanation. Otherwise at most one reason is logged,
    // remote state before failed translation; with neither, nothing is.
    if (plan.first.is_local()) return;
    if (read_.remote_state) {
      KG_DEBUG(log::Target::server, "Responses request needs state only the remote side keeps ({}): not local",
               text::one_line(*read_.remote_state));
    } else if (const auto& reason = dialect_.untranslatable_reason()) {
      KG_DEBUG(log::Target::server, "Responses request does not translate to chat completions ({}): not local",
               text::one_line(*reason));
    }
  }

 private:
  // Declaration order matters: dialect_ is built from references to the two members above it, so
  // it must be initialised after them and destroyed before them.
  responses::ResponsesRequest read_;
  std::optional<std::string> authorization_;
  ResponsesDialect dialect_;
};

}  // namespace

std::expected<std::unique_ptr<DialectRequest>, dialects::Rejection> read_responses(WorkerContext& worker,
                                                                                   const http::Request& request) {
  auto read = worker.responses_reader.read(request.body);
  // The reader's rejection is passed on unchanged, and no dialect object is built.
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_unique<ReadResponses>(request, std::move(*read), worker.responses_usage_reader);
}

}  // namespace keelgard::server
