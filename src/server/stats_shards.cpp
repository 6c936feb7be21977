/*
 * Hands out separately locked figures and sums them on demand, holding the list lock while it
 * takes each shard's own lock in turn.
 */
#include "server/stats_shards.hpp"

namespace keelgard::server {

std::shared_ptr<Guarded<Stats>> StatsShards::add_shard() {
  auto shard = std::make_shared<Guarded<Stats>>();
  std::lock_guard lock(mutex_);
  shards_.push_back(shard);
  return shard;
}

Stats StatsShards::merged() const {
  std::lock_guard lock(mutex_);
  Stats total;
  for (const auto& shard : shards_) shard->read([&](const Stats& figures) { total.add(figures); });
  return total;
}

}  // namespace keelgard::server
