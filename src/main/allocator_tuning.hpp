#pragma once

namespace keelgard::main {

// Sets the C allocator up for a server whose requests each hold a few
// buffers as large as the request body (up to the 2 MiB body limit).
void tune_allocator();

}  // namespace keelgard::main
