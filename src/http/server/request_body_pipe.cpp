#include "http/server/request_body_pipe.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace keelgard::http::server {

void RequestBodyPipe::push(std::string_view bytes) {
  if (bytes.empty() || state_ != Ending::open) return;
  if (discarding_) {
    taken(bytes.size());
    return;
  }
  // Read bytes are dropped from the front only once they are most of the
  // string, so the pipe copies each byte about twice, not once per read.
  if (offset_ > 0 && offset_ >= held_.size() / 2) {
    held_.erase(0, offset_);
    offset_ = 0;
  }
  held_.append(bytes);
  wake_reader();
}

void RequestBodyPipe::finish() {
  if (state_ != Ending::open) return;
  state_ = Ending::finished;
  wake_reader();
}

void RequestBodyPipe::fail() {
  if (state_ != Ending::open) return;
  state_ = Ending::failed;
  wake_reader();
}

void RequestBodyPipe::discard() {
  if (discarding_) return;
  discarding_ = true;
  wake_ = {};
  const std::size_t dropped = held_.size() - offset_;
  std::string().swap(held_);
  offset_ = 0;
  if (dropped > 0) taken(dropped);
}

BodySource::Read RequestBodyPipe::read(std::span<char> into) {
  wanted_ = true;
  // A body that breaks off is of no use to anyone, however much of it is held.
  if (state_ == Ending::failed) return Read{State::failed, 0};
  const std::size_t available = held_.size() - offset_;
  if (available > 0 && !into.empty()) {
    const std::size_t n = std::min(available, into.size());
    std::memcpy(into.data(), held_.data() + offset_, n);
    offset_ += n;
    if (offset_ == held_.size()) {
      held_.clear();
      offset_ = 0;
    }
    taken(n);
    return Read{State::data, n};
  }
  if (state_ == Ending::finished && available == 0) return Read{State::end, 0};
  taken(0);
  return Read{State::waiting, 0};
}

void RequestBodyPipe::wake_reader() {
  // Taken out first: the wake-up may set the next one.
  if (auto wake = std::exchange(wake_, {})) wake();
}

}  // namespace keelgard::http::server
