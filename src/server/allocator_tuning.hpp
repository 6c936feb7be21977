#pragma once

namespace keelgard::server {

// Sets the C allocator up for a server whose requests each hold a few
// buffers as large as the request body (up to the 2 MiB body limit).
void tune_allocator();

// Hands the allocator's free memory back to the kernel: for a worker that
// has gone quiet after a burst of traffic.
void release_free_heap();

}  // namespace keelgard::server
