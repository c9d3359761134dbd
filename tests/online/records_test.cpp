// Readers of the AI configuration and chat-completion replies, and the answer clean-up.
#include <gtest/gtest.h>

#include "online/ai_client.hpp"
#include "online/ai_records.hpp"
#include "online/http.hpp"
#include "online/strict_json.hpp"

using namespace pixmaron;
using namespace pixmaron::online;

TEST(AiProviderConfigReader, ReadsAndRefusesWithTheReadersWords) {
  struct Case {
    const char* input;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"baseUrl":"b","apiKey":"","model":"m"})", nullptr},
      {R"({"baseUrl":"","apiKey":"","model":""})", nullptr},
      {R"({"baseUrl":"b","apiKey":"k","model":"m","systemPrompt":null})", nullptr},
      {R"({"preset":"openai","baseUrl":"b","apiKey":"k","model":"m","customSystemPrompt":"x"})",
       nullptr},
      {R"(["b","k","m",null])", nullptr},
      {R"({"baseUrl":"b","model":"m"})", "missing field `apiKey`"},
      {R"({})", "missing field `baseUrl`"},
      {R"({"base_url":"b","apiKey":"k","model":"m"})", "missing field `baseUrl`"},
      {R"({"baseUrl":"b","apiKey":"k"})", "missing field `model`"},
      // apiKey sorts before baseUrl, so its type error comes first.
      {R"({"baseUrl":2,"apiKey":1,"model":"m"})", "invalid type: integer `1`, expected a string"},
      {R"({"baseUrl":null,"apiKey":"k","model":"m"})", "invalid type: null, expected a string"},
      {R"({"baseUrl":"b","apiKey":"k","model":"m","systemPrompt":false})",
       "invalid type: boolean `false`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct AiProviderConfig"},
      {"null", "invalid type: null, expected struct AiProviderConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct AiProviderConfig"},
      {R"(["b","k","m"])", "invalid length 3, expected struct AiProviderConfig with 4 elements"},
      {R"([])", "invalid length 0, expected struct AiProviderConfig with 4 elements"},
      {R"(["b","k","m",null,"x"])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = parse_ai_provider_config(json::parse(c.input));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error(), c.error) << c.input;
    } else {
      EXPECT_TRUE(r.ok()) << c.input << ": " << (r.ok() ? "" : r.error());
    }
  }
}

TEST(AiProviderConfigReader, KeepsValuesAndTellsAbsentPromptFromEmpty) {
  auto full = parse_ai_provider_config(json::parse(
      R"({"baseUrl":" x/","apiKey":"k","model":"m","systemPrompt":"","customSystemPrompt":"c"})"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->base_url, " x/");
  EXPECT_EQ(full->api_key, "k");
  EXPECT_EQ(full->model, "m");
  ASSERT_TRUE(full->system_prompt.has_value());
  EXPECT_EQ(*full->system_prompt, "");
  auto none = parse_ai_provider_config(json::parse(R"({"baseUrl":"b","apiKey":"k","model":"m"})"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->system_prompt.has_value());
}

TEST(ChatCompletionReader, ReadsRepliesAndRefusesBrokenOnes) {
  auto ok = parse_chat_completion_response(
      R"({"id":"x","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Hola","extra":[1,{"a":null}]},"finish_reason":"stop"},{"message":{"content":"two"}}],"usage":{"total_tokens":5}} )"
      "\n");
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->choices.size(), 2u);
  EXPECT_EQ(ok->choices[0].message.content, "Hola");
  EXPECT_EQ(ok->choices[1].message.content, "two");

  auto empty = parse_chat_completion_response(R"({"choices":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->choices.empty());

  auto array_form = parse_chat_completion_response(R"([[[["Hi"]]]])");
  ASSERT_TRUE(array_form.ok()) << array_form.error();
  EXPECT_EQ(array_form->choices.at(0).message.content, "Hi");

  struct Case {
    const char* body;
    const char* error_prefix;
  };
  const Case bad[] = {
      {R"({"choices":[{"message":{"content":null}},{"message":{"content":"x"}}]})",
       "invalid type: null, expected a string at line 1 column "},
      {R"({"choices":[{"msg":{}}]})", "missing field `message` at line 1 column "},
      {R"({"id":1})", "missing field `choices` at line 1 column "},
      {R"({"choices":null})", "invalid type: null, expected a sequence at line 1 column "},
      {R"({"choices":[],"choices":[]})", "duplicate field `choices` at line 1 column "},
      {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", "duplicate field `content`"},
      {R"({"choices":[]} x)", "trailing characters at line 1 column 16"},
      {R"({"choices":[]}{})", "trailing characters"},
      {R"([])", "invalid length 0, expected struct ChatCompletionResponse with 1 element"},
      {R"({"choices":[[]]})", "invalid length 0, expected struct ChatChoice with 1 element"},
      {R"({"choices":[5]})", "invalid type: integer `5`, expected struct ChatChoice"},
      {R"({"choices":[{"message":"m"}]})",
       "invalid type: string \"m\", expected struct ChatMessageResponse"},
      {"<html>", "expected value at line 1 column 1"},
      {R"({"choices":[], "other": [1,}})", "expected value"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : bad) {
    auto r = parse_chat_completion_response(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.body << " -> " << r.error();
  }
}

TEST(ChatCompletionReader, PositionSuffixCountsLines) {
  auto r = parse_chat_completion_response(
      "{\n  \"choices\": [\n    {\"message\": {\"content\": null}}\n  ]\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: null, expected a string at line 3 column 32");
}

TEST(CleanAiTranslation, RemovesWrappers) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  Hola  ", "Hola"},
      {" \t\n ", ""},
      {"```text\nHola\n```", "Hola"},
      {"```\n```", ""},
      {"```Hola```", "```Hola"},
      {"Translation: Hola", "Hola"},
      {"TRANSLATION:Hola", "Hola"},
      {"Here is the translated text: Hola", "Hola"},
      {"translation: translation: Hola", "translation: Hola"},
      {"Here's the translation: \"Hola\"", "Hola"},
      {"Here\xE2\x80\x99s the translation: Hola", "Here\xE2\x80\x99s the translation: Hola"},
      {"\xE3\x80\x8C\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x8D",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
      {"\xC2\xAB"
       "Bonjour"
       "\xC2\xBB",
       "Bonjour"},
      {"\"\"", ""},
      {"\"", "\""},
      {"\" a \"b\" c \"", " a \"b\" c "},
      {"\xE3\x80\x80Hola\xC2\xA0", "Hola"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_ai_translation(c.in), c.out) << c.in;
}

TEST(SystemPrompt, LanguageNamesAndUserPrompts) {
  AiProviderConfig cfg{"b", "", "m", std::nullopt};
  std::string p = build_system_prompt(cfg, "es");
  EXPECT_EQ(p,
            "You are a precise translator. Translate the following text to Spanish.\n"
            "Preserve all original formatting, line breaks, lists, punctuation, and numbers "
            "exactly.\n"
            "If the text contains code, URLs, or technical terms, keep them unchanged.\n"
            "Do not add explanations, notes, or commentary. Output only the translated text.");
  EXPECT_NE(build_system_prompt(cfg, "pt").find("text to pt.\n"), std::string::npos);
  EXPECT_NE(build_system_prompt(cfg, "zh-CN").find("text to zh-CN.\n"), std::string::npos);
  EXPECT_EQ(target_language_name("zh-Hant"), "Chinese (Traditional)");
  EXPECT_EQ(target_language_name("EN"), "EN");
  cfg.system_prompt = "To {target_lang}, only {target_lang}";
  EXPECT_EQ(build_system_prompt(cfg, "de"), "To German, only German");
  cfg.system_prompt = "   ";
  EXPECT_EQ(build_system_prompt(cfg, "de"), "   ");
  cfg.system_prompt = "";
  EXPECT_EQ(build_system_prompt(cfg, "de").rfind("You are a precise translator.", 0), 0u);
}

TEST(UnicodeTrim, WhiteSpacePropertyOnly) {
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 \t\n"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\xAF"
                                    "a b"
                                    "\xC2\x85"),
            "a b");
  // U+200B (zero width space) is not white space.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B"
                                    "a"),
            "\xE2\x80\x8B"
            "a");
}

TEST(HttpHelpers, FormEncodingReasonPhrasesAndRedaction) {
  EXPECT_EQ(http::form_urlencode(" a*-._~/é"), "+a*-._%7E%2F%C3%A9");
  EXPECT_EQ(http::reason_phrase(203), "Non Authoritative Information");
  EXPECT_EQ(http::reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(http::reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(http::reason_phrase(422), "Unprocessable Entity");
  EXPECT_EQ(http::reason_phrase(529), "");
  EXPECT_EQ(http::reason_phrase(306), "");
  int known = 0;
  for (int c = 100; c < 600; c++) known += !http::reason_phrase(c).empty();
  EXPECT_EQ(known, 62);
  EXPECT_EQ(http::redact_url("https://user:secret@host.example/p?q=1").value(),
            "https://host.example/p?q=1");
  EXPECT_FALSE(http::redact_url("not a url").has_value());
}

TEST(HttpHelpers, LossyDecoding) {
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xE3\x80"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  http::Response r;
  r.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
  r.body = "caf\xE9";
  EXPECT_EQ(r.text(), "caf\xC3\xA9");
  r.headers = {{"Content-Type", "text/plain; charset=no-such-charset"}};
  EXPECT_EQ(r.text(), "caf\xEF\xBF\xBD");
}
