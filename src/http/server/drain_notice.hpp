#pragma once
// Tells one worker's connections that the server is shutting down. Each
// session registers a watch for its life; `begin` runs every watch once, so an
// idle HTTP/1.1 connection closes at once and an HTTP/2 one sends GOAWAY,
// while requests under way finish. One per worker, used on its thread only:
// no locking.

#include <boost/intrusive/list.hpp>

#include <functional>

namespace keelgard::http::server {

class DrainNotice {
  using AutoUnlink = boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

 public:
  // Registered for as long as it lives. `on_drain` runs at most once, on the
  // worker's thread (at once when the drain has begun); it must not destroy a
  // watch.
  class Watch : public AutoUnlink {
   public:
    Watch(DrainNotice& notice, std::function<void()> on_drain) : on_drain_(std::move(on_drain)) {
      notice.watches_.push_back(*this);
      if (notice.draining_) on_drain_();  // a connection taken just before the listener closed
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    friend class DrainNotice;
    std::function<void()> on_drain_;
  };

  DrainNotice() = default;
  DrainNotice(const DrainNotice&) = delete;
  DrainNotice& operator=(const DrainNotice&) = delete;

  // True from `begin` on: an answer written now closes its HTTP/1.1 connection.
  bool draining() const { return draining_; }

  void begin() {
    if (draining_) return;
    draining_ = true;
    for (Watch& watch : watches_) watch.on_drain_();
  }

 private:
  boost::intrusive::list<Watch, boost::intrusive::constant_time_size<false>> watches_;
  bool draining_ = false;
};

}  // namespace keelgard::http::server
