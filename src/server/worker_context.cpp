#include "server/worker_context.hpp"

#include "http/outbound/proxy_environment.hpp"
#include "server/allocator_tuning.hpp"

namespace keelgard::server {
namespace {

std::mt19937_64 random_seed() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  return std::mt19937_64(seed);
}

}  // namespace

Worker::Worker(std::shared_ptr<const StateHolder> states, boost::asio::any_io_executor worker_executor)
    : executor(worker_executor),
      stats(states->current()->stats->add_shard()),
      upstream(executor, client_settings(*states->current()), http::proxy_for_plain_http()),
      states_(std::move(states)),
      request_ids_(random_seed()) {}

// The client's settings are those the service started with: its connection
// pool and time limits stay for the worker's life.
http::ClientSettings Worker::client_settings(const AppState& initial) {
  http::ClientSettings settings = initial.upstream_client;
  // A worker that has carried no upstream traffic for the client's idle
  // lifetime gives back what its largest requests left behind: the readers'
  // buffers (several times the largest body) and the allocator's free memory.
  settings.on_idle = [this] {
    readers.clear();
    release_free_heap();
  };
  return settings;
}

std::shared_ptr<const AppState> Worker::state_for_new_request() {
  const auto& state = states_.current();
  if (state->guard_scanner && state->guard_scanner != fitted_scanner_) {
    if (guard_scratch) state->guard_scanner->fit(*guard_scratch);
    else guard_scratch.emplace(state->guard_scanner->new_scratch());
    fitted_scanner_ = state->guard_scanner;
  }
  return state;
}

log::RequestId Worker::new_request_id() {
  log::RequestId id = 0;
  while (id == 0) id = request_ids_();
  return id;
}

WorkerContext::WorkerContext(Worker& worker, std::shared_ptr<const AppState> request_state)
    : state(std::move(request_state)),
      request_id(worker.new_request_id()),
      executor(worker.executor),
      stats(worker.stats),
      upstream(worker.upstream),
      readers(worker.readers),
      guard_scratch(worker.guard_scratch) {}

}  // namespace keelgard::server
