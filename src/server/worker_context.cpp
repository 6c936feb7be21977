#include "server/worker_context.hpp"

#include "server/allocator_tuning.hpp"

namespace keelgard::server {

WorkerContext::WorkerContext(std::shared_ptr<const AppState> shared, boost::asio::any_io_executor worker_executor)
    : state(std::move(shared)),
      executor(worker_executor),
      stats(state->stats->add_shard()),
      upstream_client(executor, client_settings()) {
  if (state->guard_scanner) guard_scratch.emplace(state->guard_scanner->new_scratch());
}

http::ClientSettings WorkerContext::client_settings() {
  http::ClientSettings settings = state->upstream_client;
  // A worker that has carried no upstream traffic for the client's idle
  // lifetime gives back what its largest requests left behind: the readers'
  // buffers (several times the largest body) and the allocator's free memory.
  settings.on_idle = [this] {
    readers = DialectReaders{};
    release_free_heap();
  };
  return settings;
}

}  // namespace keelgard::server
