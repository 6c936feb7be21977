// The pass-through of the /v1 routes keelgard does not serve itself. The
// destination is chosen from the head where it can be; for a JSON body only
// the bytes up to its top-level "model" are held back for it, and the rest
// flows from the client's connection to the upstream as the upstream takes it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <string>

#include "error/error.hpp"
#include "log/log.hpp"
#include "server/body_model_scan.hpp"
#include "dialects/header_rules.hpp"
#include "server/handler_result.hpp"
#include "server/forwarded_headers.hpp"
#include "server/metered_stream.hpp"
#include "server/request_metering.hpp"
#include "server/guard_stage.hpp"
#include "server/passthrough_handler.hpp"
#include "server/passthrough_upload.hpp"
#include "server/upstream_exchange.hpp"
#include "text/one_line.hpp"
#include "text/url.hpp"
#include "dialects/chat/body_extraction.hpp"
#include "dialects/chat/errors.hpp"

namespace keelgard::server {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kVersionPrefix = "/v1";
// How much of the body one read takes while the model is looked for.
constexpr std::size_t kScanPiece = 16 * 1024;

bool is_under(std::string_view path, std::string_view base) {
  return path == base || (path.starts_with(base) && path[base.size()] == '/');
}

// The host (and port) of a URL, credentials left out.
std::string destination_host(std::string_view url) {
  const std::string bare = text::mask_url_credentials(url, "");
  std::string_view rest = bare;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

// The pass-through answers its own refusals as the chat routes do.
http::Response error_answer(unsigned status, std::string_view code, std::string_view message) {
  return dialects::chat::kErrors.refusal(status, code, message);
}

http::Response too_large(std::uint64_t limit) {
  return error_answer(413, "PAYLOAD_TOO_LARGE",
                      "Request body larger than the limit of " + std::to_string(limit) +
                          " bytes (server.passthrough_body_limit_bytes)");
}

// Answers without a body by their meaning: the head alone goes back.
bool has_no_body(std::string_view method, unsigned status) {
  return method == "HEAD" || status == 204 || status == 304;
}

struct Destination {
  config::UpstreamSelection selection;
  std::string held;  // the body's first bytes, read while looking for its model
  std::optional<unsigned> refusal;
  std::string model;  // the body's top-level "model", when it names one
};

// Reads the body's first bytes until its top-level "model" is known, and
// picks the upstream it names (or the catch-all).
asio::awaitable<Destination> choose_by_model(const config::Config& config, http::Request& request,
                                             std::uint64_t limit) {
  Destination destination{config.catch_all_upstream(config::Protocol::chat), std::move(request.body), std::nullopt};
  BodyModelScan scan;
  BodyModelScan::Result result = scan.feed(destination.held);
  while (result == BodyModelScan::Result::need_more && request.body_source) {
    std::string& held = destination.held;
    const std::size_t before = held.size();
    held.resize(before + kScanPiece);
    const auto read = co_await http::read_when_ready(*request.body_source, std::span<char>(held).subspan(before));
    held.resize(before + (read.state == http::BodySource::State::data ? read.size : 0));
    if (read.state == http::BodySource::State::failed) {
      destination.refusal = 400;
      co_return destination;
    }
    if (read.state == http::BodySource::State::end) break;
    if (held.size() > limit) {
      destination.refusal = 413;
      co_return destination;
    }
    result = scan.feed(std::string_view(held).substr(before));
  }
  if (scan.finish() == BodyModelScan::Result::found) {
    const auto authorization = dialects::authorization_value(request.headers);
    destination.selection = config.resolve_upstream(scan.model(), dialects::client_key(authorization));
    destination.model = scan.model();
  }
  co_return destination;
}

// The secret guard sees a pass-through body before the upstream gets a byte
// of it: the body is held until it ends, up to this size (and the limit).
// A longer one, or one whose client pauses, is scanned in what came and
// passes on as it streams, as an upload must: the upstream reads it while
// the client still sends.
constexpr std::size_t kGuardHold = 256 * 1024;
constexpr std::chrono::milliseconds kGuardPatience{100};

// A read that waits at most `patience` for the client: `waiting` then.
asio::awaitable<http::BodySource::Read> read_within(http::BodySource& source, std::span<char> into,
                                                    std::chrono::milliseconds patience) {
  const auto read = source.read(into);
  if (read.state != http::BodySource::State::waiting) co_return read;
  asio::steady_timer wake(co_await asio::this_coro::executor);
  // The wake-up refers to this frame: it is taken back however the frame ends.
  struct TakeBack {
    http::BodySource& source;
    ~TakeBack() { source.on_readable({}); }
  } take_back{source};
  bool woken = false;
  wake.expires_after(patience);
  source.on_readable([&] {
    woken = true;
    wake.cancel();
  });
  const auto [error] = co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!woken && error) throw boost::system::system_error(asio::error::operation_aborted);
  if (!woken) co_return http::BodySource::Read{};
  co_return source.read(into);
}

// Reads on after the bytes already held until the body ends, breaks off,
// pauses, or holds more than `bound`.
asio::awaitable<void> hold_for_scan(http::Request& request, std::string& held, std::size_t bound) {
  while (request.body_source && held.size() <= bound) {
    const std::size_t before = held.size();
    held.resize(before + kScanPiece);
    const auto read = co_await read_within(*request.body_source, std::span<char>(held).subspan(before), kGuardPatience);
    held.resize(before + (read.state == http::BodySource::State::data ? read.size : 0));
    if (read.state != http::BodySource::State::data) break;
  }
}

// JSON bodies are what models read; uploads of files and audio pass unscanned.
bool guarded_body(const WorkerContext& worker, const http::Request& request) {
  const auto content_type = request.headers.find("content-type");
  return worker.state->guard_scanner && content_type && dialects::is_json_content_type(*content_type);
}

void log_outcome(const http::Request& request, std::string_view host, unsigned status,
                 std::chrono::steady_clock::time_point start) {
  KG_INFO(log::Target::server, "Pass-through {} {} -> {} : {} ({:.3f}s)", text::one_line(request.method),
          text::one_line(request.path), host, status, elapsed_seconds(start));
}

}  // namespace

std::optional<Passthrough> passthrough_of(std::string_view path) {
  if (!path.starts_with(kVersionPrefix) || path.size() <= kVersionPrefix.size() ||
      path[kVersionPrefix.size()] != '/')
    return std::nullopt;
  if (is_under(path, "/v1/responses")) return Passthrough::responses;
  return Passthrough::by_model;
}

asio::awaitable<http::Response> passthrough_route(WorkerContext& worker, http::Request request, Passthrough kind) {
  const auto start = std::chrono::steady_clock::now();
  const config::Config& config = worker.state->config;
  const std::uint64_t limit = config.server.passthrough_body_limit_bytes;
  // Passed through unread: no tokens, the model only when the body names one.
  metrics::RequestMeter meter(*worker.state->metrics,
                              kind == Passthrough::responses ? metrics::DialectLabel::responses
                                                             : metrics::DialectLabel::other,
                              metrics::RouteLabel::passthrough, "");
  const auto& source = request.body_source;
  keep_passthrough_row(*worker.state, meter, source && source->length() ? *source->length() : request.body.size());
  const auto refuse = [&](unsigned status, std::string_view host) {
    meter.set_status(status);
    log_outcome(request, host, status, start);
    return status == 413 ? too_large(limit)
                         : error_answer(status, "INVALID_REQUEST", "The request body broke off before its end");
  };

  const bool announced_too_large = source && source->length() && *source->length() > limit;
  if (announced_too_large || request.body.size() > limit) co_return refuse(413, "-");

  Destination destination;
  if (kind == Passthrough::by_model) {
    destination = co_await choose_by_model(config, request, limit);
  } else {
    destination.selection = config.catch_all_upstream(config::Protocol::chat);
    destination.held = std::move(request.body);
  }
  const std::string host = destination_host(destination.selection.url);
  if (destination.refusal) co_return refuse(*destination.refusal, host);
  passed_to(meter, destination.selection, destination.model);
  if (guarded_body(worker, request)) {
    co_await hold_for_scan(request, destination.held, std::min<std::uint64_t>(kGuardHold, limit));
    if (const auto secret = guard_passthrough(worker, destination.held)) {
      log_outcome(request, host, 403, start);
      co_return error_answer(403, dialects::kSecretDetected, *secret);
    }
  }

  std::shared_ptr<PassthroughUpload> upload;
  if (source || !destination.held.empty())
    upload = std::make_shared<PassthroughUpload>(std::move(destination.held), source, limit);
  http::ForwardedRequest forwarded{
      request.method, destination.selection.url + request.target.substr(kVersionPrefix.size()),
      upstream_request_headers(request.headers, destination.selection), upload};
  auto sent = co_await worker.upstream.forward(std::move(forwarded));
  if (!sent) {
    if (upload && upload->over_limit()) co_return refuse(413, host);
    KG_ERROR(log::Target::server, "Pass-through {} {} -> {} failed (elapsed={:.3f}s): {}",
             text::one_line(request.method), text::one_line(request.path), host, elapsed_seconds(start),
             http::error_chain(sent.error()));
    meter.set_status(502);
    co_return error::Error::upstream("Failed to forward request: " + sent.error().text).to_response();
  }

  http::Response response;
  http::UpstreamAnswer& answer = **sent;
  response.status = answer.status();
  response.headers = client_answer_headers(answer.headers());
  log_outcome(request, host, response.status, start);
  meter.set_status(response.status);
  if (has_no_body(request.method, response.status)) {
    (void)co_await answer.read_all();
    co_return response;
  }
  response.stream = std::make_unique<MeteredStream>(answer.body_stream(), std::move(meter));
  co_return response;
}

}  // namespace keelgard::server
