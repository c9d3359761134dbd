// The AI endpoint setting that pages pass in, and the reply of a chat-completions endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "online/strict_json.hpp"

namespace pixmaron::online {

struct AiProviderConfig {
  std::string base_url;                      // "baseUrl"
  std::string api_key;                       // "apiKey", may be empty
  std::string model;                         // "model"
  std::optional<std::string> system_prompt;  // "systemPrompt", null and missing read as none
};

struct ChatMessageResponse {
  std::string content;
};
struct ChatChoice {
  ChatMessageResponse message;
};
struct ChatCompletionResponse {
  std::vector<ChatChoice> choices;
};

// Reads the configuration from a command argument's value; the error is the reader's reason
// ("missing field `model`", "invalid type: integer `5`, expected struct AiProviderConfig").
Result<AiProviderConfig, std::string> parse_ai_provider_config(const json& value);
Result<AiProviderConfig, std::string> parse_ai_provider_config(const JNode& value);

// Reads a whole reply body; errors carry the " at line L column C" suffix.
Result<ChatCompletionResponse, std::string> parse_chat_completion_response(std::string_view body);

}  // namespace pixmaron::online
