#include "server/allocator_tuning.hpp"

#include <malloc.h>

namespace keelgard::server {
namespace {

// glibc's defaults hand a large buffer back to the kernel as soon as it is
// freed (mmap above 128 KiB, trimming the top of a worker's heap), so every
// large request pays its buffers' page faults again: half of its processing
// time for a 500 KB conversation. Keeping a few megabytes per worker arena
// for the next request costs that much memory after a burst of large
// requests, until the service goes quiet and release_free_heap runs.
constexpr int kMmapThreshold = 4 * 1024 * 1024;  // above twice the body limit
constexpr int kTrimThreshold = 8 * 1024 * 1024;

}  // namespace

void tune_allocator() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void release_free_heap() { malloc_trim(0); }

}  // namespace keelgard::server
