// Translation through an OpenAI-compatible chat-completions endpoint that the user configured,
// and the answer record that every translation path gives back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "online/ai_records.hpp"

namespace pixmaron::online {

// The answer of a translation. All seven keys are always written, in this order; a field without
// a value is null.
struct TranslationResult {
  bool success = false;
  std::optional<std::string> translated_text;
  std::optional<std::string> source_lang;
  std::optional<std::string> target_lang;
  std::optional<std::string> provider;
  std::optional<std::string> error;
  std::optional<std::string> error_type;

  ordered_json to_json() const;
};

struct AiClientOptions {
  std::chrono::milliseconds timeout{30000};  // each attempt, connect to last body byte
};

// Translates `text` into `target_lang`. Ends with a result (success or an expected failure) or,
// when the client cannot be built or a 200 reply cannot be read, with a plain error message.
// Blocks the calling task while it waits for replies and between attempts.
Result<TranslationResult, std::string> chat_completion_translate(
    const std::string& text, const std::string& target_lang, const AiProviderConfig& config,
    const AiClientOptions& options = {});

// The language's English name for the prompt; unknown codes are their own name.
std::string target_language_name(std::string_view code);
// The system prompt that goes with a configuration and a target language.
std::string build_system_prompt(const AiProviderConfig& config, std::string_view target_lang);
// Removes the wrappers that chat models put around an answer: white space, a code fence, one
// lead-in such as "Translation:" and one pair of enclosing quotes.
std::string clean_ai_translation(std::string_view answer);

}  // namespace pixmaron::online
