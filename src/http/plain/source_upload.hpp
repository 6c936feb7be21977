#pragma once
// A request body written after the head as its source yields it: framed by
// its announced length or chunked, waiting while the source has nothing.
// What it has taken from the source is kept, up to a bound, until an answer
// begins, so the request can be made again on another connection when a
// pooled one turns out to be dead.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/body_source.hpp"

namespace keelgard::http::plain {

class SourceUpload {
 public:
  static constexpr std::size_t kReplayLimit = 64 * 1024;
  static constexpr std::size_t kPieceSize = 16 * 1024;

  enum class End { sent, source_failed, write_failed };
  struct Outcome {
    End end = End::sent;
    boost::system::error_code error;  // of a failed write
  };

  SourceUpload(std::shared_ptr<BodySource> source, std::optional<std::uint64_t> length);

  // Writes `head`, then what was taken before (a replay), then the rest of
  // the body as the source yields it. A cancelled wait for the source ends
  // the coroutine with operation_aborted.
  boost::asio::awaitable<Outcome> run(boost::asio::ip::tcp::socket& socket, std::string_view head);

  // All that was taken from the source is still held.
  bool replayable() const { return replayable_; }
  // An answer began: nothing will be sent again, so nothing more is kept.
  void stop_keeping();

 private:
  boost::asio::awaitable<boost::system::error_code> write(boost::asio::ip::tcp::socket& socket,
                                                          std::string_view head, std::string_view data, bool last);
  void keep(std::string_view data);

  std::shared_ptr<BodySource> source_;
  std::optional<std::uint64_t> length_;
  std::uint64_t taken_ = 0;
  std::string replay_;
  bool replayable_ = true;
  std::unique_ptr<char[]> piece_;
};

}  // namespace keelgard::http::plain
