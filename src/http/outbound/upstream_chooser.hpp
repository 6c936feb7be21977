#pragma once
// The worker's one outbound client, as the request paths see it: plain
// http:// upstreams go to the lean HTTP/1.1 client; everything else goes to
// curl, which keeps TLS, HTTP/2, proxies and whatever else only it does
// (credentials in the URL, any scheme but http). With a proxy set in the
// environment (proxy_environment.hpp), http:// goes to curl too.
//
// The worker's `on_idle` runs when one client has idled and the other has
// nothing in flight either, so memory is only given back by a worker that is
// carrying no upstream traffic at all.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <string_view>

#include "http/client/client.hpp"
#include "http/plain/plain_client.hpp"
#include "http/upstream.hpp"

namespace keelgard::http {

class UpstreamChooser final : public Upstream {
 public:
  enum class Choice { plain, curl };

  // `plain_http_proxied`: curl would send http:// through a proxy.
  UpstreamChooser(boost::asio::any_io_executor executor, ClientSettings settings, bool plain_http_proxied);
  // Each client's idle report refers to this chooser.
  UpstreamChooser(const UpstreamChooser&) = delete;
  UpstreamChooser& operator=(const UpstreamChooser&) = delete;

  boost::asio::awaitable<UpstreamResult> send(std::string url, Headers headers, std::string body) override;
  boost::asio::awaitable<UpstreamResult> forward(ForwardedRequest request) override;

  static Choice choice_for(std::string_view url, bool plain_http_proxied);

 private:
  Upstream& client_for(std::string_view url);
  ClientSettings settings_for_one(const ClientSettings& settings, bool plain);

  std::function<void()> on_idle_;
  Client curl_;
  plain::PlainClient plain_;
  bool plain_http_proxied_;
};

}  // namespace keelgard::http
