/*
 * Routes each request by its URL to one of two clients that share an executor. send and forward
 * both pick through client_for and return the chosen client's awaitable directly. The idle
 * callback handed to each client checks the other's count of running requests before it calls the
 * worker's own.
 */
#include "http/outbound/upstream_chooser.hpp"

namespace keelgard::http {

UpstreamChooser::UpstreamChooser(boost::asio::any_io_executor executor, ClientSettings settings,
                                 bool plain_http_proxied)
    : on_idle_(settings.on_idle),
      curl_(executor, settings_for_one(settings, false)),
      plain_(executor, settings_for_one(settings, true)),
      plain_http_proxied_(plain_http_proxied) {}

// Each client reports its own idleness; the worker hears of it only when
// the other client is not carrying anything either.
ClientSettings UpstreamChooser::settings_for_one(const ClientSettings& settings, bool plain) {
  ClientSettings one = settings;
  // Without a callback neither client gets a wrapper, so an empty on_idle_ is never called.
  if (!settings.on_idle) return one;
  one.on_idle = [this, plain] {
    const std::size_t other_in_flight = plain ? curl_.transfers_in_flight() : plain_.exchanges_in_flight();
    if (other_in_flight == 0) on_idle_();
  };
  return one;
}

UpstreamChooser::Choice UpstreamChooser::choice_for(std::string_view url, bool plain_http_proxied) {
  // With a proxy in force the URL is not even looked at: curl takes it.
  return !plain_http_proxied && plain::is_plain_http_url(url) ? Choice::plain : Choice::curl;
}

Upstream& UpstreamChooser::client_for(std::string_view url) {
  if (choice_for(url, plain_http_proxied_) == Choice::plain) return plain_;
  return curl_;
}

boost::asio::awaitable<UpstreamResult> UpstreamChooser::send(std::string url, Headers headers, std::string body) {
  // Chosen before url is moved from, since the choice reads it.
  Upstream& client = client_for(url);
  return client.send(std::move(url), std::move(headers), std::move(body));
}

boost::asio::awaitable<UpstreamResult> UpstreamChooser::forward(ForwardedRequest request) {
  Upstream& client = client_for(request.url);
  return client.forward(std::move(request));
}

}  // namespace keelgard::http
