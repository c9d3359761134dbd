/*
 * Translation requests are routed either to the web translator or to an AI provider, and command
 * handlers translate between command arguments and these functions. Failure takes two forms: a
 * TranslationResult with an error text and type, for outcomes to be reported to the user, and an
 * error string. On the web route the error strings begin with a code word, and the router converts
 * them into the first form, so their wording is part of the contract between the two functions.
 */
#include "online/translation.hpp"

#include "core/command.hpp"
#include "online/http.hpp"
#include "online/settings.hpp"
#include "online/strict_json.hpp"

namespace pixmaron::online {

namespace {

constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// For failures once the web translator was chosen; the provider is filled in, unlike in
// unreached(), which serves requests refused before a provider is used.
TranslationResult google_failure(const std::string& target, std::string error, std::string type,
                                 std::optional<std::string> source = std::nullopt) {
  TranslationResult r;
  r.source_lang = std::move(source);
  r.target_lang = target;
  r.provider = "google";
  r.error = std::move(error);
  r.error_type = std::move(type);
  return r;
}

TranslationResult unreached(const std::string& target, std::string error, std::string type) {
  TranslationResult r;
  r.target_lang = target;
  r.error = std::move(error);
  r.error_type = std::move(type);
  return r;
}

}  // namespace

WebTranslatorOptions default_web_translator_options() {
  return WebTranslatorOptions{load_online_settings().web_translator_base};
}

// Maps the two Chinese script codes to the region codes sent to the web translator; other codes
// pass unchanged.
std::string translator_language_code(const std::string& target_lang) {
  if (target_lang == "zh-Hans") return "zh-CN";
  if (target_lang == "zh-Hant") return "zh-TW";
  return target_lang;
}

// The target language in the result is the mapped code, so a request for "zh-Hans" is answered
// with "zh-CN".
Result<TranslationResult, std::string> web_translate(const std::string& text,
                                                     const std::string& target_lang,
                                                     const WebTranslatorOptions& options) {
  const std::string tl = translator_language_code(target_lang);
  auto client = http::Client::build(http::ClientOptions{options.timeout, std::nullopt, true});
  if (!client.ok()) return err("Failed to create HTTP client: " + client.error().describe());

  http::Request req;
  // The base must not end in a slash, or the path would start with two; load_online_settings
  // strips them from the environment's value.
  req.url = options.base + "/translate_a/single";
  req.query = {{"client", "gtx"}, {"sl", "auto"}, {"tl", tl},
               {"dt", "t"},       {"dj", "1"},    {"q", text}};
  req.headers.push_back({"User-Agent", kBrowserUserAgent});
  // The body is read for 2xx answers alone, so the status tests below have to come before any use
  // of the body.
  auto sent = (*client)->send(req, [](long s) { return s >= 200 && s <= 299; });
  if (!sent.ok()) {
    const auto& f = sent.error();
    // The time-out is tested first, so a request that ran out of time while connecting is reported
    // as TIMEOUT.
    if (f.timeout) return err(std::string("TIMEOUT"));
    if (f.connect) return err(std::string("CONNECTION_FAILED"));
    return err("NETWORK_ERROR: " + f.describe());
  }
  const http::Response& resp = *sent;
  // 429 also lies outside 2xx and must be picked out before the general status test.
  if (resp.status == 429) {
    return google_failure(tl, "Rate limited. Please wait a moment and try again.", "RATE_LIMIT");
  }
  if (resp.status < 200 || resp.status > 299) {
    return google_failure(tl, "Google Translate returned status " + std::to_string(resp.status),
                          "SERVER_ERROR");
  }
  if (resp.body_error) return err("PARSE_ERROR: " + resp.body_error->describe());
  json doc = json::parse(resp.text(), nullptr, false);
  if (doc.is_discarded()) {
    return err("PARSE_ERROR: " + http::Failure{http::FailureKind::Decode}.describe());
  }

  std::string translation;
  // Two answer shapes are understood: an object with a "sentences" list, and nested arrays. Pieces
  // are joined without a separator: {"sentences":[{"trans":"Hola "},{"trans":"mundo"}],"src":"en"}
  // gives "Hola mundo". Entries of another form are skipped, so an unfamiliar answer ends up as an
  // empty translation, not as a parse error.
  if (doc.is_object() && doc.contains("sentences") && doc["sentences"].is_array()) {
    for (const auto& s : doc["sentences"]) {
      if (s.is_object() && s.contains("trans") && s["trans"].is_string())
        translation += s["trans"].get<std::string>();
    }
  } else if (doc.is_array() && !doc.empty() && doc[0].is_array()) {
    for (const auto& seg : doc[0]) {
      if (seg.is_array() && !seg.empty() && seg[0].is_string())
        translation += seg[0].get<std::string>();
    }
  }
  std::optional<std::string> source;
  if (doc.is_object()) {
    if (auto it = doc.find("src"); it != doc.end() && it->is_string())
      source = it->get<std::string>();
  } else if (doc.is_array() && doc.size() >= 2 && doc[1].is_array() && !doc[1].empty() &&
             doc[1][0].is_string()) {
    source = doc[1][0].get<std::string>();
  }
  if (translation.empty()) {
    return google_failure(tl, "Empty translation result", "EMPTY_RESULT", std::move(source));
  }
  TranslationResult r;
  r.success = true;
  r.translated_text = std::move(translation);
  r.source_lang = std::move(source);
  r.target_lang = tl;
  r.provider = "google";
  return r;
}

// Blank text is refused before the provider is looked at. "ai" without a configuration falls
// through to the second test and is answered NO_PROVIDER. The text is trimmed for the test alone
// and is passed on as given.
Result<TranslationResult, std::string> translate_text(const std::string& text,
                                                      const std::string& target_lang,
                                                      const std::optional<std::string>& provider,
                                                      const std::optional<AiProviderConfig>& ai,
                                                      const TranslateOptions& options) {
  if (trim_unicode_whitespace(text).empty()) {
    return unreached(target_lang, "Input text is empty", "INVALID_INPUT");
  }
  if (provider && *provider == "ai" && ai) {
    return chat_completion_translate(text, target_lang, *ai, options.ai);
  }
  if (!provider || *provider != "free") {
    return unreached(target_lang, "NO_PROVIDER", "NO_PROVIDER");
  }
  auto web = web_translate(text, target_lang, options.web);
  if (web.ok()) return std::move(*web);
  const std::string& message = web.error();
  // The part before the first colon becomes the error type and the whole message stays the error
  // text: "NETWORK_ERROR: error sending request" gives the type NETWORK_ERROR. "TIMEOUT" has no
  // colon and serves as both.
  auto colon = message.find(':');
  std::string word =
      trim_unicode_whitespace(colon == std::string::npos ? message : message.substr(0, colon));
  return google_failure(target_lang, message, word);
}

// Tests the configuration by translating "Hello" into Spanish with it, so a passing test has made
// a real request. A missing URL or model is answered without one.
Result<ordered_json, std::string> test_ai_connection(const AiProviderConfig& config,
                                                     const AiClientOptions& options) {
  // The answer has the same three keys in each case, in this order; translatedText is null when
  // there is no text.
  auto answer = [](bool success, std::string message, std::optional<std::string> text) {
    ordered_json j;
    j["success"] = success;
    j["message"] = std::move(message);
    j["translatedText"] = text ? ordered_json(*text) : ordered_json(nullptr);
    return j;
  };
  if (config.base_url.empty() || config.model.empty()) {
    return answer(false, "Base URL and Model are required", std::nullopt);
  }
  auto r = chat_completion_translate("Hello", "es", config, options);
  if (!r.ok()) return err(std::move(r).error());
  if (r->success)
    return answer(true, "Connected! Using model: " + config.model, r->translated_text);
  return answer(false, r->error ? *r->error : std::string("Unknown error"), std::nullopt);
}

Result<json, std::string> detect_language(const std::string& text) {
  if (trim_unicode_whitespace(text).empty()) return err(std::string("INVALID_INPUT"));
  return json(nullptr);
}

namespace {

// A configuration that does not parse is treated like an absent one, so translate_text answers a
// request for "ai" with NO_PROVIDER.
std::optional<AiProviderConfig> read_optional_config(const core::CommandContext& ctx,
                                                     std::string_view key) {
  if (!ctx.has(key)) return std::nullopt;
  auto r = parse_ai_provider_config(ctx.record(key));
  if (!r.ok()) return std::nullopt;  // the dispatcher has checked it already
  return std::move(*r);
}

}  // namespace

// A failed translation on the web route comes back as a normal answer carrying its error fields;
// the error branch is left to failures passed on from the AI route.
PIXMARON_COMMAND(translate_text) {
  std::string text = ctx.text("text");
  std::string target = ctx.text("targetLang");
  std::optional<std::string> provider = ctx.opt_text("provider");
  std::optional<AiProviderConfig> ai = read_optional_config(ctx, "aiConfig");
  auto r = translate_text(text, target, provider, ai, TranslateOptions{});
  if (!r.ok()) return err(json(r.error()));
  return r->to_json();
}

PIXMARON_COMMAND(test_ai_connection) {
  auto cfg = parse_ai_provider_config(ctx.record("config"));
  if (!cfg.ok()) return err(json(cfg.error()));
  auto r = test_ai_connection(*cfg);
  if (!r.ok()) return err(json(r.error()));
  return std::move(*r);
}

PIXMARON_COMMAND(detect_language) {
  auto r = detect_language(ctx.text("text"));
  if (!r.ok()) return err(json(r.error()));
  return *r;
}

}  // namespace pixmaron::online
