#pragma once

namespace keelgard::main {

// The whole life of the process: command line, configuration, logging,
// server. Returns the exit status (0 help/version, 1 start-up or serve
// failure, 2 usage error).
int run_app(int argc, const char* const* argv);

}  // namespace keelgard::main
