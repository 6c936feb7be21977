/*
 * Turns a file into a checked configuration: read the text, parse the YAML, validate, then handle
 * the API key variables of the process environment. Each step runs only when the one before it
 * succeeded, and the first failure comes back as a ConfigError.
 */
#include "config/api_key_variables.hpp"
#include "config/config.hpp"
#include "config/text_file.hpp"
#include "config/validation.hpp"
#include "config/yaml_reader.hpp"

namespace keelgard::config {

std::expected<Config, ConfigError> Config::load_from_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(ConfigError(std::move(text.error())));
  auto config = from_yaml(*text);
  if (!config) return config;
  // from_yaml has already validated, so validate() does not see this step's outcome.
  if (auto keys = read_api_key_variables(*config, process_environment()); !keys) {
    return std::unexpected(std::move(keys.error()));
  }
  return config;
}

std::expected<Config, ConfigError> Config::from_yaml(std::string_view text) {
  auto config = read_config_yaml(text);
  if (!config) return std::unexpected(ConfigError(ConfigError::Parse{std::move(config.error())}));
  if (auto valid = validate(*config); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*config);
}

}  // namespace keelgard::config
