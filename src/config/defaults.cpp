/*
 * Supplies fixed setting values, built anew on each call, so a caller may change the result
 * without affecting another.
 */
#include "config/config.hpp"

namespace keelgard::config {

// Loopback only: other machines cannot connect. The port differs from the 8081 of
// default_llm_endpoint, so both can listen on one host.
std::string default_bind() { return "127.0.0.1:8080"; }
std::string default_model() { return "qwen2-vl-7b-instruct-q4_k_m"; }
std::string default_cache_dir() { return ".cache/keelgard"; }
std::string default_log_level() { return "info"; }
std::string default_log_format() { return "pretty"; }
std::string default_ocr_engine() { return "tesseract"; }
// A full request URL, path included, unlike the upstream URLs below, which end at /v1.
std::string default_llm_endpoint() { return "http://127.0.0.1:8081/v1/chat/completions"; }
std::string default_upstream_url() { return "https://api.openai.com/v1"; }
std::string default_messages_upstream_url() { return "https://api.anthropic.com/v1"; }

std::vector<std::string> default_allowed_commands() {
  return {"ls", "find", "grep", "wc", "cat", "head", "tail", "git", "dotnet", "cargo", "npm"};
}
std::vector<std::string> default_allowed_extensions() { return {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"}; }
std::vector<std::string> default_fast_local_intents() { return {"SHELL", "META"}; }
std::vector<std::string> default_ignored_directories() {
  return {"assets", "icons", "images", "img", "static", "public"};
}

// Must stay a name that protocol_named finds.
std::vector<std::string> default_protocols() { return {"chat"}; }

}  // namespace keelgard::config
