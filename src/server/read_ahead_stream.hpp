#pragma once
// A body stream whose first piece was already pulled (to see whether the
// answer is readable before the client's head is written): that piece comes
// first, then the rest of the stream as it was.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "http/message.hpp"

namespace keelgard::server {

class ReadAheadStream final : public http::BodyStream {
 public:
  ReadAheadStream(std::optional<std::string> first, std::unique_ptr<http::BodyStream> rest);

  boost::asio::awaitable<http::BodyChunk> next() override;

 private:
  std::optional<std::optional<std::string>> first_;  // nullopt once handed out; an inner nullopt is the end
  std::unique_ptr<http::BodyStream> rest_;
};

}  // namespace keelgard::server
