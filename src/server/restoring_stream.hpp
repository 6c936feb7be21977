#pragma once
// The body of a streamed remote answer to a redacted request: the upstream's
// events with the values put back where they name a placeholder, also where
// a placeholder is split over two events (see guard::EventRestorer).

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "guard/redaction.hpp"
#include "guard/event_restorer.hpp"
#include "http/message.hpp"

namespace keelgard::server {

class RestoringStream final : public http::BodyStream {
 public:
  RestoringStream(std::unique_ptr<http::BodyStream> events, std::shared_ptr<const guard::Redaction> redaction);

  boost::asio::awaitable<http::BodyChunk> next() override;

 private:
  std::unique_ptr<http::BodyStream> events_;
  std::shared_ptr<const guard::Redaction> redaction_;  // outlives restorer_
  guard::EventRestorer restorer_;
  bool ended_ = false;
};

}  // namespace keelgard::server
