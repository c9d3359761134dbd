/*
 * Turns one text into a chat-completions request, sends it up to three times and maps what comes
 * back to a TranslationResult. The system prompt is built from the configuration and target
 * language, the reply goes through the record parser, and the first choice's text is stripped of
 * wrappers before it is returned. Refused requests and transport failures become results with an
 * error type, while a client that cannot be built or a 200 reply that cannot be read becomes the
 * plain error of the Result. A call builds its own HTTP client and shares no changing state with
 * other calls.
 */
#include "online/ai_client.hpp"

#include <thread>

#include "online/http.hpp"
#include "online/strict_json.hpp"

namespace pixmaron::online {

namespace {

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// 429 gives "429 Too Many Requests"; 529 has no phrase in the table and gives "529 <unknown status
// code>".
std::string status_words(long status) {
  std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Leaves `success` at false and the source language and text without a value, so to_json writes
// those two as null.
TranslationResult failed(const std::string& target, std::string error, std::string type) {
  TranslationResult r;
  r.target_lang = target;
  r.provider = "ai";
  r.error = std::move(error);
  r.error_type = std::move(type);
  return r;
}

// Only `s` is folded to lower case, so `prefix` must already be lower case or it can never match.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(prefix[i]))
      return false;
  }
  return true;
}

// Used both to skip the body and to choose a retry, so the two decisions cannot drift apart when a
// status is added.
bool is_repeatable(long s) { return s == 429 || s == 500 || s == 502 || s == 503 || s == 529; }

}  // namespace

ordered_json TranslationResult::to_json() const {
  ordered_json j;
  j["success"] = success;
  j["translatedText"] = opt(translated_text);
  j["sourceLang"] = opt(source_lang);
  j["targetLang"] = opt(target_lang);
  j["provider"] = opt(provider);
  j["error"] = opt(error);
  j["errorType"] = opt(error_type);
  return j;
}

std::string target_language_name(std::string_view code) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"en", "English"},
      {"es", "Spanish"},
      {"fr", "French"},
      {"de", "German"},
      {"it", "Italian"},
      {"ja", "Japanese"},
      {"ko", "Korean"},
      {"ru", "Russian"},
      {"ar", "Arabic"},
      {"hi", "Hindi"},
      {"th", "Thai"},
      {"vi", "Vietnamese"},
      {"nl", "Dutch"},
      {"pl", "Polish"},
      {"sv", "Swedish"},
      {"tr", "Turkish"},
      {"pt-BR", "Portuguese (Brazilian)"},
      {"zh-Hans", "Chinese (Simplified)"},
      {"zh-Hant", "Chinese (Traditional)"},
  };
  // The match is exact and case-sensitive: "pt-BR" becomes "Portuguese (Brazilian)", but "pt-br"
  // goes into the prompt as it is.
  for (const auto& [c, n] : kNames)
    if (code == c) return n;
  return std::string(code);
}

std::string build_system_prompt(const AiProviderConfig& config, std::string_view target_lang) {
  std::string name = target_language_name(target_lang);
  // An empty custom prompt counts as none and falls through to the built-in one.
  if (config.system_prompt && !config.system_prompt->empty()) {
    std::string p = *config.system_prompt;
    static const std::string kPlaceholder = "{target_lang}";
    size_t pos = 0;
    while ((pos = p.find(kPlaceholder, pos)) != std::string::npos) {
      p.replace(pos, kPlaceholder.size(), name);
      // Searching goes on behind the inserted name. An unknown code is inserted literally, so one
      // that contained the placeholder would otherwise be replaced again without end.
      pos += name.size();
    }
    return p;
  }
  return "You are a precise translator. Translate the following text to " + name +
         ".\n"
         "Preserve all original formatting, line breaks, lists, punctuation, and numbers exactly.\n"
         "If the text contains code, URLs, or technical terms, keep them unchanged.\n"
         "Do not add explanations, notes, or commentary. Output only the translated text.";
}

std::string clean_ai_translation(std::string_view answer) {
  std::string t = trim_unicode_whitespace(answer);
  static const std::string kFence = "```";
  if (t.rfind(kFence, 0) == 0) {
    auto lf = t.find('\n');
    // Drops the whole opening line, and with it a language tag: "```text\nHola\n```" becomes
    // "Hola\n```", then "Hola" once the closing fence and line break are gone.
    if (lf != std::string::npos) t.erase(0, lf + 1);
    if (t.size() >= kFence.size() &&
        t.compare(t.size() - kFence.size(), kFence.size(), kFence) == 0)
      t.erase(t.size() - kFence.size());
    t = trim_unicode_whitespace(t);
  }
  static const char* kLeadIns[] = {
      "here is the translation:", "here's the translation:",      "translation:",
      "translated text:",         "here is the translated text:", "here's the translated text:"};
  for (const char* p : kLeadIns) {
    std::string_view prefix(p);
    if (starts_with_ci(t, prefix)) {
      t = trim_unicode_whitespace(std::string_view(t).substr(prefix.size()));
      // At most one lead-in is removed, so a translation that itself begins with such words after
      // the first one keeps them.
      break;
    }
  }
  static const std::pair<std::string_view, std::string_view> kQuotes[] = {
      {"\"", "\""}, {"\xE3\x80\x8C", "\xE3\x80\x8D"}, {"\xC2\xAB", "\xC2\xBB"}};
  for (const auto& [open, close] : kQuotes) {
    // The size test stops a lone quote mark from counting as both opening and closing. Sizes are
    // in bytes, since a mark can take more than one byte in UTF-8.
    if (t.size() >= open.size() + close.size() && t.compare(0, open.size(), open) == 0 &&
        t.compare(t.size() - close.size(), close.size(), close) == 0) {
      t = t.substr(open.size(), t.size() - open.size() - close.size());
      break;
    }
  }
  return t;
}

Result<TranslationResult, std::string> chat_completion_translate(const std::string& text,
                                                                 const std::string& target_lang,
                                                                 const AiProviderConfig& config,
                                                                 const AiClientOptions& options) {
  // A base ending in "/v1" or "/v1//" gives the same "/v1/chat/completions".
  std::string base = config.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/chat/completions";

  ordered_json body;
  body["model"] = config.model;
  body["messages"] = ordered_json::array(
      {ordered_json{{"role", "system"}, {"content", build_system_prompt(config, target_lang)}},
       ordered_json{{"role", "user"}, {"content", text}}});
  body["temperature"] = 0.0;
  body["max_tokens"] = 4096u;
  http::Request req;
  req.method = "POST";
  req.url = url;
  // With the replace handler, invalid UTF-8 in the text is written as a replacement character; the
  // default handler would throw.
  req.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  req.headers.push_back({"Content-Type", "application/json"});
  // An empty key sends no Authorization header at all. The `true` marks the value as sensitive,
  // which makes Client::send refuse redirects to another scheme, host or port.
  if (!config.api_key.empty())
    req.headers.push_back({"Authorization", "Bearer " + config.api_key, true});

  auto client = http::Client::build(http::ClientOptions{options.timeout, std::nullopt, true});
  if (!client.ok()) return err("Failed to create HTTP client: " + client.error().describe());

  std::string last_error;
  for (int attempt = 0; attempt < 3; attempt++) {
    // Tells the client which bodies to download. Statuses answered with a fixed message or a retry
    // need none; 200 and the remaining errors do.
    auto sent = (*client)->send(req, [](long s) {
      return s == 200 || !(s == 401 || s == 402 || s == 404 || is_repeatable(s));
    });
    // A transport failure ends the call at once; only the repeatable statuses lead to another
    // attempt.
    if (!sent.ok()) {
      const auto& f = sent.error();
      if (f.timeout) return failed(target_lang, "Connection timeout: " + f.describe(), "TIMEOUT");
      if (f.connect) {
        return failed(target_lang,
                      "Connection failed: " + f.describe() + ". Is the server running?",
                      "CONNECTION_FAILED");
      }
      return failed(target_lang, "Network error: " + f.describe(), "NETWORK_ERROR");
    }
    const http::Response& resp = *sent;
    long s = resp.status;
    if (s == 200) {
      // Must come before parsing: after a broken transfer the body is empty, and the parser would
      // report bad JSON instead of the real cause.
      if (resp.body_error) return err(resp.body_error->describe());
      auto parsed = parse_chat_completion_response(resp.text());
      if (!parsed.ok()) return err("PARSE_ERROR: Invalid response: " + parsed.error());
      if (parsed->choices.empty()) {
        return failed(target_lang, "No translation in response", "EMPTY_RESULT");
      }
      std::string cleaned = clean_ai_translation(parsed->choices.front().message.content);
      // Cleaning can leave nothing, for instance when the answer is only an opening and a closing
      // fence.
      if (cleaned.empty())
        return failed(target_lang, "AI returned empty translation", "EMPTY_RESULT");
      TranslationResult r;
      r.success = true;
      r.translated_text = std::move(cleaned);
      r.target_lang = target_lang;
      r.provider = "ai";
      return r;
    }
    if (s == 401) return failed(target_lang, "Invalid API key", "AUTH_ERROR");
    if (s == 402) return failed(target_lang, "API quota exceeded", "QUOTA_EXCEEDED");
    if (s == 404)
      return failed(target_lang, "Model '" + config.model + "' not found", "MODEL_NOT_FOUND");
    if (is_repeatable(s)) {
      // Doubles per attempt: 300 ms after the first, 600 ms after the second. The third is not
      // followed by a sleep because no attempt comes after it.
      long wait = 300L << attempt;
      last_error =
          "Server error " + status_words(s) + ": retrying in " + std::to_string(wait) + "ms";
      if (attempt < 2) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      continue;
    }
    // If the body broke off, the message still carries the status, with nothing after the colon.
    std::string text_body = resp.body_error ? std::string() : resp.text();
    return failed(target_lang, "Server error " + status_words(s) + ": " + text_body,
                  "SERVER_ERROR");
  }
  // Reached only when all three attempts ended in a repeatable status, so three 503 replies also
  // end as RATE_LIMIT.
  return failed(target_lang, "Max retries exceeded. Last error: " + last_error, "RATE_LIMIT");
}

}  // namespace pixmaron::online
