/*
 * Rethrows the stored exception to learn its type, which an exception_ptr does not reveal by
 * itself, and logs it unless it carries `operation_aborted`.
 */
#include "http/server/task_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "log/log.hpp"

namespace keelgard::http::server {

void report_task_end(std::exception_ptr error, std::string_view task) noexcept {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    // This handler has to precede the one for std::exception, a base of system_error that would
    // catch it first.
    if (e.code() == boost::asio::error::operation_aborted) return;
    KG_ERROR(log::Target::http, "{} failed: {}", task, e.what());
  } catch (const std::exception& e) {
    KG_ERROR(log::Target::http, "{} failed: {}", task, e.what());
  } catch (...) {
    KG_ERROR(log::Target::http, "{} failed", task);
  }
}

}  // namespace keelgard::http::server
