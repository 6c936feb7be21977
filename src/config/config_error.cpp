/*
 * Renders one configuration failure in three forms: a sentence for people, a debug form that names
 * the variant, and the bare cause. Each form visits the stored variant with one lambda per
 * alternative and no catch-all, so a new alternative does not compile until all three handle it.
 * Read failures share helpers that branch on whether an operating-system code is present.
 */
#include "config/config_error.hpp"

#include <fmt/format.h>

#include "types/overloaded.hpp"

namespace keelgard::config {
namespace {

// An operating-system failure reads "Is a directory (os error 21)"; one we
// detected ourselves (invalid UTF-8, a file too large) is just its message.
std::string file_read_text(const ConfigError::FileRead& e) {
  if (e.os_code == 0) return e.io_error;
  return fmt::format("{} (os error {})", e.io_error, e.os_code);
}

std::string file_read_diagnostic(const ConfigError::FileRead& e) {
  // Doubled braces are fmt's escape for literal ones, so kind InvalidData gives: Custom { kind:
  // InvalidData, error: "stream did not contain valid UTF-8" }.
  if (e.os_code == 0) return fmt::format("Custom {{ kind: {}, error: {} }}", e.kind, config::quoted(e.io_error));
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", e.os_code, e.kind, config::quoted(e.io_error));
}

}  // namespace

// NotFound gets no prefix because its sentence is already complete.
std::string ConfigError::text() const {
  return std::visit(types::Overloaded{
                        [](const FileRead& e) { return "Failed to read configuration file: " + file_read_text(e); },
                        [](const Parse& e) { return "Failed to parse configuration: " + e.yaml_error; },
                        [](const NotFound& e) { return e.sentence; },
                        [](const Validation& e) { return "Invalid configuration: " + e.message; },
                    },
                    value_);
}

std::string ConfigError::diagnostic() const {
  return std::visit(types::Overloaded{
                        [](const FileRead& e) { return fmt::format("FileRead({})", file_read_diagnostic(e)); },
                        [](const Parse& e) { return fmt::format("Parse(Error({}))", config::quoted(e.yaml_error)); },
                        [](const NotFound& e) { return fmt::format("NotFound({})", config::quoted(e.sentence)); },
                        [](const Validation& e) { return fmt::format("Validation({})", config::quoted(e.message)); },
                    },
                    value_);
}

// The empty cases return std::string() rather than a literal because std::visit needs the same
// return type from each lambda.
std::string ConfigError::cause_text() const {
  return std::visit(types::Overloaded{
                        [](const FileRead& e) { return file_read_text(e); },
                        [](const Parse& e) { return e.yaml_error; },
                        [](const NotFound&) { return std::string(); },
                        [](const Validation&) { return std::string(); },
                    },
                    value_);
}

}  // namespace keelgard::config
