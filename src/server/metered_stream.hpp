#pragma once
// An answer body handed on unchanged while its request's meter watches it:
// the first bytes are the first token, the end (or a break) ends the request.

#include <memory>

#include "http/message.hpp"
#include "metrics/request_meter.hpp"

namespace keelgard::server {

class MeteredStream final : public http::BodyStream {
 public:
  MeteredStream(std::unique_ptr<http::BodyStream> inner, metrics::RequestMeter meter)
      : inner_(std::move(inner)), meter_(std::move(meter)) {}

  boost::asio::awaitable<http::BodyChunk> next() override;

 private:
  std::unique_ptr<http::BodyStream> inner_;
  metrics::RequestMeter meter_;
};

}  // namespace keelgard::server
