// Log messages carry text that clients control (model names, header values,
// upstream bodies). Whatever the bytes, a JSON log line must stay one line
// holding one object with exactly the four fields, and the message must read
// back as the text that was logged (ill-formed UTF-8 as U+FFFD).

#include <simdjson.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_check.hpp"
#include "log/json_line.hpp"
#include "text/utf8.hpp"

namespace {

using keelgard::fuzz::check;

std::string_view read_string(simdjson::ondemand::object& object, std::string_view key) {
  std::string_view value;
  check(object[key].get_string().get(value) == simdjson::SUCCESS, "a field is missing or not a string", key);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte splits the input between the target and the message.
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = std::min<std::size_t>(data[0], input.size());
  const std::string_view target = input.substr(0, split);
  const std::string_view message = input.substr(split);

  const spdlog::details::log_msg msg(spdlog::log_clock::time_point{std::chrono::microseconds(1'765'771'944'123'456)},
                                     spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                     spdlog::level::warn, spdlog::string_view_t(message.data(), message.size()));
  std::string line;
  keelgard::log::format_json_line(line, msg);

  check(!line.empty() && line.back() == '\n', "the line does not end with a line feed");
  const std::string_view body(line.data(), line.size() - 1);
  for (const char c : body) {
    check(static_cast<unsigned char>(c) >= 0x20, "a control character is left in the line", line);
  }

  simdjson::ondemand::parser parser;
  simdjson::padded_string padded(body);
  simdjson::ondemand::document document;
  check(parser.iterate(padded).get(document) == simdjson::SUCCESS, "the line is not JSON", line);
  simdjson::ondemand::object object;
  check(document.get_object().get(object) == simdjson::SUCCESS, "the line is not a JSON object", line);
  std::size_t fields = 0;
  for (auto field : object) {
    std::string_view key;
    check(field.unescaped_key().get(key) == simdjson::SUCCESS, "a key does not read", line);
    check(key == "ts" || key == "level" || key == "target" || key == "message", "a field was forged", key);
    ++fields;
  }
  check(fields == 4, "the line does not hold exactly four fields", line);
  object.reset();
  check(read_string(object, "ts") == "2025-12-15T04:12:24.123456Z", "the time changed", line);
  check(read_string(object, "level") == "warn", "the level changed", line);
  check(read_string(object, "target") == keelgard::text::lossy_utf8(target), "the target does not read back", line);
  check(read_string(object, "message") == keelgard::text::lossy_utf8(message), "the message does not read back",
        line);
  return 0;
}
