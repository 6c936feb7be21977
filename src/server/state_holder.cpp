#include "server/state_holder.hpp"

#include "server/app_state.hpp"

namespace keelgard::server {

StateHolder::StateHolder(std::shared_ptr<const AppState> initial) : state_(std::move(initial)) {}

std::shared_ptr<const AppState> StateHolder::current() const { return state_.load(std::memory_order_acquire); }

void StateHolder::publish(std::shared_ptr<const AppState> next) {
  // The state first, then the count: a reader that sees the new count is sure
  // to load a state at least this new.
  state_.store(std::move(next), std::memory_order_release);
  version_.fetch_add(1, std::memory_order_acq_rel);
}

WorkerStateView::WorkerStateView(std::shared_ptr<const StateHolder> holder)
    : holder_(std::move(holder)), seen_version_(holder_->version()), state_(holder_->current()) {}

const std::shared_ptr<const AppState>& WorkerStateView::current() {
  if (const auto published = holder_->version(); published != seen_version_) {
    state_ = holder_->current();
    seen_version_ = published;
  }
  return state_;
}

}  // namespace keelgard::server
