/*
 * Builds the pipeline from a configuration, or passes on the error when the local model client
 * cannot be created.
 */
#include "pipeline/pipeline.hpp"

namespace keelgard::pipeline {

std::expected<Pipeline, error::Error> Pipeline::create(config::Config config) {
  auto llm_client = llm::LlmClient::create(config.llm);
  if (!llm_client) return std::unexpected(std::move(llm_client.error()));
  IntentClassifier classifier{std::move(*llm_client), config.routing};
  // Both sections are copied out before config is moved into the result.
  auto image_pipeline = config.image_pipeline;
  auto tool_execution = config.tool_execution;
  return Pipeline{std::move(config), std::move(classifier), std::move(image_pipeline), std::move(tool_execution)};
}

}  // namespace keelgard::pipeline
