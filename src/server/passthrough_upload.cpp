/*
 * Serves a body in two phases, the held prefix and then the remaining source, while a running
 * count decides whether the limit was passed. Once it has been, the failure is permanent: each
 * later read fails before either part is touched.
 */
#include "server/passthrough_upload.hpp"

#include <algorithm>
#include <cstring>

namespace keelgard::server {

// Held bytes count from the start: with 10 held and a limit of 15, a first piece of 6 from the
// rest makes 16 and fails.
PassthroughUpload::PassthroughUpload(std::string held, std::shared_ptr<http::BodySource> rest, std::uint64_t limit)
    : held_(std::move(held)), rest_(std::move(rest)), limit_(limit), counted_(held_.size()) {}

std::optional<std::uint64_t> PassthroughUpload::length() const {
  if (rest_) return rest_->length();
  return held_.size();
}

http::BodySource::Read PassthroughUpload::read(std::span<char> into) {
  if (over_limit_) return Read{State::failed, 0};
  if (held_offset_ < held_.size()) {
    const std::size_t n = std::min(held_.size() - held_offset_, into.size());
    std::memcpy(into.data(), held_.data() + held_offset_, n);
    held_offset_ += n;
    if (held_offset_ == held_.size()) {  // sent: no need to hold it any longer
      std::string().swap(held_);
      held_offset_ = 0;
    }
    return Read{State::data, n};
  }
  if (!rest_) return Read{State::end, 0};
  const Read read = rest_->read(into);
  if (read.state != State::data) return read;
  counted_ += read.size;
  // The piece that crosses the limit is dropped whole; a total equal to it still passes.
  if (counted_ > limit_) {
    over_limit_ = true;
    return Read{State::failed, 0};
  }
  return read;
}

void PassthroughUpload::on_readable(std::function<void()> wake) {
  if (rest_) rest_->on_readable(std::move(wake));
}

}  // namespace keelgard::server
