// Translation commands: translate_text (web translator or AI endpoint), test_ai_connection and
// detect_language.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "online/ai_client.hpp"
#include "online/ai_records.hpp"

namespace pixmaron::online {

struct WebTranslatorOptions {
  std::string base;  // scheme, host and port of the translator
  std::chrono::milliseconds timeout{15000};
};
WebTranslatorOptions default_web_translator_options();

// The translator's code for a target language ("zh-Hans" → "zh-CN", "zh-Hant" → "zh-TW").
std::string translator_language_code(const std::string& target_lang);

// One GET to the web translator. Ends with a result for the answers it understands, or with an
// error message ("TIMEOUT", "CONNECTION_FAILED", "NETWORK_ERROR: …", "PARSE_ERROR: …").
Result<TranslationResult, std::string> web_translate(const std::string& text,
                                                     const std::string& target_lang,
                                                     const WebTranslatorOptions& options);

struct TranslateOptions {
  WebTranslatorOptions web = default_web_translator_options();
  AiClientOptions ai;
};

// The body of translate_text after its arguments have been read. Fails only with an error
// message of the AI client.
Result<TranslationResult, std::string> translate_text(const std::string& text,
                                                      const std::string& target_lang,
                                                      const std::optional<std::string>& provider,
                                                      const std::optional<AiProviderConfig>& ai,
                                                      const TranslateOptions& options);

// {success, message, translatedText}, or the AI client's plain error.
Result<ordered_json, std::string> test_ai_connection(const AiProviderConfig& config,
                                                     const AiClientOptions& options = {});

// Null for any text that is not blank; "INVALID_INPUT" for a blank one.
Result<json, std::string> detect_language(const std::string& text);

}  // namespace pixmaron::online
