#pragma once
// A streamed request body between the session that receives it and the
// handler that passes it on. The session pushes what arrives and stops
// taking more from the client while the pipe is full (HTTP/1.1: it stops
// reading the socket; HTTP/2: the stream's window stays closed), so a client
// faster than the upstream never makes the pipe hold more than its capacity
// and one piece. Single-threaded, like the session and handler around it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/body_source.hpp"

namespace keelgard::http::server {

class RequestBodyPipe final : public BodySource {
 public:
  RequestBodyPipe(std::size_t capacity, std::optional<std::uint64_t> length)
      : capacity_(capacity), length_(length) {}

  // ---- the session's side ----
  void push(std::string_view bytes);
  void finish();
  void fail();
  // Told how many bytes the handler took, each time it takes some; told 0
  // when it asked and found nothing.
  void on_taken(std::function<void(std::size_t)> notify) { on_taken_ = std::move(notify); }
  bool full() const { return held_.size() - offset_ >= capacity_; }
  // The handler has asked for the body: until then it may still refuse the
  // request without reading any of it.
  bool wanted() const { return wanted_; }
  bool complete() const { return state_ == Ending::finished; }
  bool ended() const { return state_ != Ending::open; }
  // The handler is done with the body: what is held, and whatever still
  // comes, is dropped at once and counted as taken.
  void discard();

  // ---- the handler's side ----
  std::optional<std::uint64_t> length() const override { return length_; }
  Read read(std::span<char> into) override;
  void on_readable(std::function<void()> wake) override { wake_ = std::move(wake); }

 private:
  enum class Ending { open, finished, failed };

  void wake_reader();
  void taken(std::size_t n) {
    if (on_taken_) on_taken_(n);
  }

  std::size_t capacity_;
  std::optional<std::uint64_t> length_;
  std::string held_;
  std::size_t offset_ = 0;  // bytes of held_ already read
  Ending state_ = Ending::open;
  bool wanted_ = false;
  bool discarding_ = false;
  std::function<void()> wake_;
  std::function<void(std::size_t)> on_taken_;
};

}  // namespace keelgard::http::server
