#pragma once

#include <exception>
#include <string_view>

namespace keelgard::http::server {

// Completion of a detached connection or stream task: a task ended by
// cancellation (its client went away) is normal and stays silent; anything
// else is logged, and never escapes into the event loop.
void report_task_end(std::exception_ptr error, std::string_view task) noexcept;

}  // namespace keelgard::http::server
