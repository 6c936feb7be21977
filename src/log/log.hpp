#pragma once
// The service's one logging front door. Every message names a target (the
// source folder it comes from) so filters can be set per subsystem, e.g.
// "keelgard::server=debug,info". Before logging is installed every call is a
// cheap no-op: messages of configuration loading are lost by design.

#include <spdlog/spdlog.h>

#include <array>
#include <memory>
#include <string_view>

namespace keelgard::log {

enum class Target : std::size_t { main, config, server, http, llm, pipeline, intent, types, count };

inline constexpr std::array<std::string_view, static_cast<std::size_t>(Target::count)> kTargetNames = {
    "keelgard::main",     "keelgard::config", "keelgard::server", "keelgard::http",
    "keelgard::llm",      "keelgard::pipeline", "keelgard::intent", "keelgard::types",
};

// Returns the logger of a target; never null (a disabled logger before install).
spdlog::logger& logger(Target target) noexcept;

// Installs one logger per target, all writing to `sinks`, each with the level
// the filter gives it. Called once by start-up (and by tests).
void install_loggers(const std::vector<spdlog::sink_ptr>& sinks,
                     const std::array<spdlog::level::level_enum, static_cast<std::size_t>(Target::count)>& levels);

}  // namespace keelgard::log

#define KG_LOG(target, level, ...)                                         \
  do {                                                                     \
    auto& kg_logger_ = ::keelgard::log::logger(target);                    \
    if (kg_logger_.should_log(level)) kg_logger_.log(level, __VA_ARGS__);  \
  } while (false)

#define KG_TRACE(target, ...) KG_LOG(target, ::spdlog::level::trace, __VA_ARGS__)
#define KG_DEBUG(target, ...) KG_LOG(target, ::spdlog::level::debug, __VA_ARGS__)
#define KG_INFO(target, ...) KG_LOG(target, ::spdlog::level::info, __VA_ARGS__)
#define KG_WARN(target, ...) KG_LOG(target, ::spdlog::level::warn, __VA_ARGS__)
#define KG_ERROR(target, ...) KG_LOG(target, ::spdlog::level::err, __VA_ARGS__)
