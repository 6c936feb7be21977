/*
 * Turns a raw HTTP request into a DialectRequest for the chat format, or into a rejection when the
 * body does not parse. The parsed request, its message sources and the authorization value are
 * moved into one heap object that also holds the ChatDialect referring to them, so a single
 * unique_ptr keeps the whole set alive. The usage reader stays the worker's and is only borrowed.
 */
#include "server/chat_route.hpp"

#include "server/chat_dialect.hpp"
#include "server/chat_request_headers.hpp"
#include "types/chat_request.hpp"
#include "types/message_sources.hpp"

namespace keelgard::server {
namespace {

class ReadChat final : public DialectRequest {
 public:
  // The dialect is built from the members, not from the parameters of nearly the same name, which
  // have been moved from by then.
  ReadChat(types::ChatCompletionRequest request, types::MessageSources sources,
              std::optional<std::string> authorization, UsageReader& usage_reader)
      : request_(std::move(request)),
        sources_(std::move(sources)),
        authorization_(std::move(authorization)),
        dialect_(request_, authorization_, usage_reader, sources_) {}
  // A copy's dialect_ would still refer to the members of the object it was copied from. Declaring
  // these also rules out an implicit move, which would go wrong the same way.
  ReadChat(const ReadChat&) = delete;
  ReadChat& operator=(const ReadChat&) = delete;

  Dialect& dialect() override { return dialect_; }
  routing::RoutingView routing_view(bool bypass) override { return dialect_.routing_view(bypass); }
  std::string_view model() const override { return request_.model; }
  std::size_t item_count() const override { return request_.messages.size(); }
  bool streamed() const override { return request_.stream.value_or(false); }

 private:
  types::ChatCompletionRequest request_;
  types::MessageSources sources_;
  std::optional<std::string> authorization_;
  // Must stay the last member: members are built in declaration order and destroyed in reverse, so
  // the three it refers to exist before it and outlast it.
  ChatDialect dialect_;
};

}  // namespace

std::expected<std::unique_ptr<DialectRequest>, dialects::Rejection> read_chat(WorkerContext& worker,
                                                                              const http::Request& request) {
  types::MessageSources sources;
  auto parsed = worker.request_reader.read(request.body, &sources);
  // The reader's own status and body are handed on, so the caller can answer without knowing why
  // the parse failed.
  if (!parsed) return std::unexpected(dialects::Rejection{parsed.error().status(), parsed.error().body()});
  return std::make_unique<ReadChat>(std::move(*parsed), std::move(sources),
                                       authorization_value(request.headers), worker.usage_reader);
}

}  // namespace keelgard::server
