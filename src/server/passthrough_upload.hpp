#pragma once
// The body an upstream reads on a pass-through: the bytes held back while
// the destination was chosen, then the rest of the client's body as it
// arrives, all counted against the pass-through limit. A body that goes
// past the limit fails, which aborts the upstream call.

#include <cstdint>
#include <memory>
#include <string>

#include "http/body_source.hpp"

namespace keelgard::server {

class PassthroughUpload final : public http::BodySource {
 public:
  // `held`: bytes already taken from `rest` (null when the body is all held).
  PassthroughUpload(std::string held, std::shared_ptr<http::BodySource> rest, std::uint64_t limit);

  // The client's body went past the limit.
  bool over_limit() const { return over_limit_; }

  std::optional<std::uint64_t> length() const override;
  Read read(std::span<char> into) override;
  void on_readable(std::function<void()> wake) override;

 private:
  std::string held_;
  std::size_t held_offset_ = 0;
  std::shared_ptr<http::BodySource> rest_;
  std::uint64_t limit_;
  std::uint64_t counted_;
  bool over_limit_ = false;
};

}  // namespace keelgard::server
