#pragma once
// The statistics as every worker thread keeps them: each worker writes only
// its own shard, so a counted line of one stream never waits for another
// worker; "/stats" adds the shards up when it is read. Each shard's figures
// are whole under its lock, so the sum is exact however busy the workers are.

#include <memory>
#include <mutex>
#include <vector>

#include "server/guarded.hpp"
#include "server/stats.hpp"

namespace keelgard::server {

class StatsShards {
 public:
  // A new shard, for one worker; it is counted as long as this set lives.
  std::shared_ptr<Guarded<Stats>> add_shard();
  // Every shard's figures added up.
  Stats merged() const;

 private:
  mutable std::mutex mutex_;  // guards the list, never a shard's figures
  std::vector<std::shared_ptr<Guarded<Stats>>> shards_;
};

}  // namespace keelgard::server
