#include "http/plain/source_upload.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

#include "http/awaitable_outcome.hpp"
#include "http/plain/request_writer.hpp"

namespace keelgard::http::plain {

namespace asio = boost::asio;

SourceUpload::SourceUpload(std::shared_ptr<BodySource> source, std::optional<std::uint64_t> length)
    : source_(std::move(source)), length_(length), piece_(std::make_unique<char[]>(kPieceSize)) {}

void SourceUpload::stop_keeping() {
  replayable_ = false;
  std::string().swap(replay_);
}

void SourceUpload::keep(std::string_view data) {
  if (!replayable_) return;
  if (replay_.size() + data.size() > kReplayLimit) {
    stop_keeping();
    return;
  }
  replay_.append(data);
}

asio::awaitable<SourceUpload::Outcome> SourceUpload::run(asio::ip::tcp::socket& socket, std::string_view head) {
  // What an earlier run took goes first; the head goes with the first bytes of body there are.
  if (!replay_.empty() || (length_ && taken_ == *length_)) {
    const bool last = length_ && taken_ == *length_;
    if (auto error = co_await write(socket, head, replay_, last)) co_return Outcome{End::write_failed, error};
    if (last) co_return Outcome{};
    head = {};
  }
  for (;;) {
    const std::span<char> into(piece_.get(), kPieceSize);
    BodySource::Read read = source_->read(into);
    if (read.state == BodySource::State::waiting) {
      // The upstream gets the head at once, not when the body begins.
      if (!head.empty()) {
        if (auto error = co_await write(socket, head, {}, false)) co_return Outcome{End::write_failed, error};
        head = {};
      }
      read = co_await read_when_ready(*source_, into);
    }
    if (read.state == BodySource::State::failed) co_return Outcome{End::source_failed, {}};
    std::string_view data;
    if (read.state == BodySource::State::data) {
      data = std::string_view(piece_.get(), read.size);
      if (length_) data = data.substr(0, static_cast<std::size_t>(*length_ - taken_));
      taken_ += data.size();
      keep(data);
    } else if (length_ && taken_ != *length_) {
      co_return Outcome{End::source_failed, {}};  // it ended short of what it announced
    }
    const bool last = read.state == BodySource::State::end || (length_ && taken_ == *length_);
    if (auto error = co_await write(socket, head, data, last)) co_return Outcome{End::write_failed, error};
    head = {};
    if (last) co_return Outcome{};
  }
}

// One gathered write: the head if still unsent, the data framed as the body
// is, and the chunked body's end with its last piece.
asio::awaitable<boost::system::error_code> SourceUpload::write(asio::ip::tcp::socket& socket, std::string_view head,
                                                               std::string_view data, bool last) {
  const bool chunked = !length_;
  const std::string size_line = chunked && !data.empty() ? chunk_size_line(data.size()) : std::string();
  std::array<asio::const_buffer, 5> buffers{};
  std::size_t count = 0;
  const auto add = [&](std::string_view bytes) {
    if (!bytes.empty()) buffers[count++] = asio::buffer(bytes.data(), bytes.size());
  };
  add(head);
  add(size_line);
  add(data);
  if (chunked && !data.empty()) add(kChunkEnd);
  if (chunked && last) add(kLastChunk);
  if (count == 0) co_return boost::system::error_code{};
  auto [error, written] = co_await asio::async_write(
      socket, std::span<const asio::const_buffer>(buffers.data(), count), kNoThrow);
  co_return error;
}

}  // namespace keelgard::http::plain
