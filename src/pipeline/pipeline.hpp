#pragma once
// The request pipeline built at start: the intent classifier with its local
// model client, and copies of the sections it was built from.

#include <expected>

#include "config/config.hpp"
#include "error/error.hpp"
#include "llm/llm_client.hpp"

namespace keelgard::pipeline {

struct IntentClassifier {
  llm::LlmClient llm_client;
  config::RoutingConfig routing;
};

struct Pipeline {
  config::Config config;
  IntentClassifier intent_classifier;
  config::ImagePipelineConfig image_pipeline;
  config::ToolExecutionConfig tool_execution;

  static std::expected<Pipeline, error::Error> create(config::Config config);
};

}  // namespace keelgard::pipeline
