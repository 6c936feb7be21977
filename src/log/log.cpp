#include "log/log.hpp"

#include <atomic>

namespace keelgard::log {
namespace {

using LoggerArray = std::array<std::shared_ptr<spdlog::logger>, static_cast<std::size_t>(Target::count)>;

std::shared_ptr<spdlog::logger> make_disabled(std::string_view name) {
  auto logger = std::make_shared<spdlog::logger>(std::string(name));
  logger->set_level(spdlog::level::off);
  return logger;
}

// The process-wide logger set: replaced as a whole on install, read without
// locks afterwards. Old sets are kept alive so a racing reader never sees a
// dangling logger (install happens once in the service, a few times in tests).
struct Registry {
  std::atomic<LoggerArray*> current{nullptr};
  std::vector<std::unique_ptr<LoggerArray>> retired;
  std::mutex install_mutex;

  Registry() {
    auto initial = std::make_unique<LoggerArray>();
    for (std::size_t i = 0; i < initial->size(); ++i) (*initial)[i] = make_disabled(kTargetNames[i]);
    current.store(initial.get());
    retired.push_back(std::move(initial));
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

spdlog::logger& logger(Target target) noexcept {
  return *(*registry().current.load(std::memory_order_acquire))[static_cast<std::size_t>(target)];
}

void install_loggers(const std::vector<spdlog::sink_ptr>& sinks,
                     const std::array<spdlog::level::level_enum, static_cast<std::size_t>(Target::count)>& levels) {
  auto& reg = registry();
  std::lock_guard lock(reg.install_mutex);
  auto next = std::make_unique<LoggerArray>();
  for (std::size_t i = 0; i < next->size(); ++i) {
    auto logger = std::make_shared<spdlog::logger>(std::string(kTargetNames[i]), sinks.begin(), sinks.end());
    logger->set_level(levels[i]);
    // Our own sinks write through (flush is free); sinks that tests bring may buffer.
    logger->flush_on(spdlog::level::trace);
    (*next)[i] = std::move(logger);
  }
  reg.current.store(next.get(), std::memory_order_release);
  reg.retired.push_back(std::move(next));
}

}  // namespace keelgard::log
