// translate_text against a stand-in web translator and a stand-in chat endpoint on 127.0.0.1.
#include "online/translation.hpp"

#include <gtest/gtest.h>

#include "stand_in.hpp"

using namespace pixmaron;
using namespace pixmaron::online;
using pixmaron::online::testing::StandIn;
using pixmaron::online::testing::StandInReply;
using pixmaron::online::testing::StandInRequest;
using Action = StandInReply::Action;

namespace {

// Checks how translate_text chooses a provider, builds its request and turns replies or failures
// into a result. The tests start a local server with a canned reply, pass its base address in the
// options and compare the outcome, often as exact JSON. The requests the server recorded then show
// what was sent, or that nothing was. Web failures arrive as an ok status with the failure inside
// the result, while an unusable chat reply comes back as an error status.
TranslateOptions web_at(const StandIn& s, int timeout_ms = 15000) {
  TranslateOptions o;
  o.web = WebTranslatorOptions{s.base(), std::chrono::milliseconds(timeout_ms)};
  return o;
}

// Dumps the result to one string, so a single comparison covers every field and their order. The
// ok status is expected even for failing replies, since those are described inside the JSON.
std::string run(const StandIn& s, const std::string& text, const std::string& lang,
                int timeout_ms = 15000) {
  auto r = translate_text(text, lang, std::string("free"), std::nullopt, web_at(s, timeout_ms));
  EXPECT_TRUE(r.ok());
  return r.ok() ? r->to_json().dump() : r.error();
}

}  // namespace

TEST(WebTranslator, SendsTheQueryAndJoinsTheSentences) {
  StandIn s([](const StandInRequest&) {
    // Only entries with a "trans" text contribute: "Hallo " and "Welt" are joined without a
    // separator, while the object holding just "orig" and the bare number 5 are passed over.
    return StandInReply::json(
        200, R"({"sentences":[{"trans":"Hallo "},{"orig":"x"},{"trans":"Welt"},5],"src":"en"})");
  });
  EXPECT_EQ(
      run(s, " hello world ", "zh-Hans"),
      R"({"success":true,"translatedText":"Hallo Welt","sourceLang":"en","targetLang":"zh-CN","provider":"google","error":null,"errorType":null})");
  auto q = s.requests().at(0);
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.path(), "/translate_a/single");
  // The outer spaces of the text are sent as '+', so it is not trimmed, and zh-Hans goes out as
  // zh-CN, the same code the result reports.
  EXPECT_EQ(q.query(), "client=gtx&sl=auto&tl=zh-CN&dt=t&dj=1&q=+hello+world+");
  EXPECT_EQ(q.header("user-agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36");
  EXPECT_TRUE(q.body.empty());
}

TEST(WebTranslator, LanguageCodesAndQueryEncoding) {
  StandIn s([](const StandInRequest&) {
    return StandInReply::json(200, R"({"sentences":[{"trans":"x"}]})");
  });
  struct Case {
    const char* lang;
    const char* tl;
  };
  // The mapping is case-sensitive: zh-Hant becomes zh-TW, but zh-hans passes through as it is, and
  // an empty code gives an empty tl value.
  for (const Case& c : {Case{"zh-Hant", "zh-TW"}, Case{"zh-hans", "zh-hans"}, Case{"", ""},
                        Case{"pt-BR", "pt-BR"}}) {
    run(s, "a&b=c/é", c.lang);
    // The server records a request before it answers, so after run returns the last entry is the
    // one just made. The é is two UTF-8 bytes, hence %C3%A9.
    EXPECT_EQ(s.requests().back().query(),
              std::string("client=gtx&sl=auto&tl=") + c.tl + "&dt=t&dj=1&q=a%26b%3Dc%2F%C3%A9");
  }
}

TEST(WebTranslator, ReplyForms) {
  struct Case {
    const char* body;
    const char* result;
  };
  // Besides the object form, nested arrays are read: the first item of each row is joined, "Hallo"
  // and "!" giving "Hallo!". The source language comes from the list in second place, so an "en"
  // standing third is not used. A single space still counts as a translation; no text at all gives
  // EMPTY_RESULT, even for valid JSON of another shape, and only undecodable input gives
  // PARSE_ERROR.
  const Case cases[] = {
      {R"([[["Hallo","Hello",null],["!",null]],["en"]])",
       R"({"success":true,"translatedText":"Hallo!","sourceLang":"en","targetLang":"de","provider":"google","error":null,"errorType":null})"},
      {R"([[["Hallo"]],null,"en"])",
       R"({"success":true,"translatedText":"Hallo","sourceLang":null,"targetLang":"de","provider":"google","error":null,"errorType":null})"},
      {R"({"sentences":[],"src":"en"})",
       R"({"success":false,"translatedText":null,"sourceLang":"en","targetLang":"de","provider":"google","error":"Empty translation result","errorType":"EMPTY_RESULT"})"},
      {R"({"src":"en"})",
       R"({"success":false,"translatedText":null,"sourceLang":"en","targetLang":"de","provider":"google","error":"Empty translation result","errorType":"EMPTY_RESULT"})"},
      {R"({"sentences":[{"trans":" "}]})",
       R"({"success":true,"translatedText":" ","sourceLang":null,"targetLang":"de","provider":"google","error":null,"errorType":null})"},
      {R"("just a string")",
       R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"de","provider":"google","error":"Empty translation result","errorType":"EMPTY_RESULT"})"},
      {"<!doctype html><p>sorry</p>",
       R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"de","provider":"google","error":"PARSE_ERROR: error decoding response body","errorType":"PARSE_ERROR"})"},
  };
  for (const auto& c : cases) {
    // The lambda refers to the loop's case, which is sound because the server is destroyed at the
    // end of the same round.
    StandIn s([&](const StandInRequest&) { return StandInReply::json(200, c.body); });
    EXPECT_EQ(run(s, "Hello", "de"), c.result) << c.body;
  }
}

TEST(WebTranslator, FailuresKeepTheRightTargetForm) {
  struct Case {
    StandInReply reply;
    int timeout_ms;
    const char* result;
  };
  // Once a complete reply has been judged by its status, targetLang holds the mapped zh-CN; when
  // the reply stalls, the caller's zh-Hans is kept. A stall before the head is a TIMEOUT, but one
  // inside the body is a PARSE_ERROR, although the same 300 ms limit ends both.
  const Case cases[] = {
      {StandInReply::text(429, "slow"), 15000,
       R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"zh-CN","provider":"google","error":"Rate limited. Please wait a moment and try again.","errorType":"RATE_LIMIT"})"},
      {StandInReply::text(404, ""), 15000,
       R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"zh-CN","provider":"google","error":"Google Translate returned status 404","errorType":"SERVER_ERROR"})"},
      {StandInReply::text(503, ""), 15000,
       R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"zh-CN","provider":"google","error":"Google Translate returned status 503","errorType":"SERVER_ERROR"})"},
      {StandInReply::with(Action::Stall), 300,
       R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"zh-Hans","provider":"google","error":"TIMEOUT","errorType":"TIMEOUT"})"},
      {StandInReply::with(Action::StallBody), 300,
       R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"zh-Hans","provider":"google","error":"PARSE_ERROR: request or response body error","errorType":"PARSE_ERROR"})"},
  };
  for (const auto& c : cases) {
    StandIn s([&](const StandInRequest&) { return c.reply; });
    EXPECT_EQ(run(s, "Hello", "zh-Hans", c.timeout_ms), c.result);
    // One request per call: neither a 429, a 503 nor a timeout is retried.
    EXPECT_EQ(s.count(), 1u);
  }
}

TEST(WebTranslator, UnreachableAndBrokenConnections) {
  TranslateOptions o;
  o.web = WebTranslatorOptions{"http://127.0.0.1:" + std::to_string(StandIn::refused_port())};
  auto r = translate_text("Hello", "de", std::string("free"), std::nullopt, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      r->to_json().dump(),
      R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"de","provider":"google","error":"CONNECTION_FAILED","errorType":"CONNECTION_FAILED"})");

  // Here the connection is made and the request read before the close, so the failure is a
  // NETWORK_ERROR, not the CONNECTION_FAILED of the refused port.
  StandIn closing([](const StandInRequest&) { return StandInReply::with(Action::Close); });
  auto c = translate_text("Hello", "de", std::string("free"), std::nullopt, web_at(closing));
  ASSERT_TRUE(c.ok());
  // The message carries the full request address including the text, so it changes with the
  // query's form.
  EXPECT_EQ(c->error.value_or(""),
            "NETWORK_ERROR: error sending request for url (" + closing.base() +
                "/translate_a/single?client=gtx&sl=auto&tl=de&dt=t&dj=1&q=Hello)");
  EXPECT_EQ(c->error_type.value_or(""), "NETWORK_ERROR");
}

TEST(TranslateText, BlankTextAndProviderChoice) {
  StandIn s([](const StandInRequest&) {
    return StandInReply::json(200, R"({"sentences":[{"trans":"x"}]})");
  });
  // Points at the same server as the web options, so a request on either route would show up in
  // the count below.
  AiProviderConfig ai{s.base(), "", "m", std::nullopt};
  const char* kInvalid =
      R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"de","provider":null,"error":"Input text is empty","errorType":"INVALID_INPUT"})";
  const char* kNoProvider =
      R"({"success":false,"translatedText":null,"sourceLang":null,"targetLang":"de","provider":null,"error":"NO_PROVIDER","errorType":"NO_PROVIDER"})";
  // The third text is U+3000, the ideographic space, so blank covers more than ASCII. Blank text
  // is rejected before the provider is looked at, hence the null provider.
  for (const char* blank : {" ", "\t\r\n", "\xE3\x80\x80", ""}) {
    for (auto provider : {std::optional<std::string>("free"), std::optional<std::string>("ai")}) {
      auto r = translate_text(blank, "de", provider, ai, web_at(s));
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->to_json().dump(), kInvalid);
    }
  }
  struct Case {
    std::optional<std::string> provider;
    bool with_ai;
  };
  // Provider names must match exactly: other capitals fail, and so does "google", though results
  // carry that name. "ai" without a configuration also ends as NO_PROVIDER.
  for (const Case& c : {Case{std::nullopt, true}, Case{"AI", true}, Case{"Free", true},
                        Case{"google", true}, Case{"ai", false}}) {
    auto r = translate_text("Hello", "de", c.provider, c.with_ai ? std::optional(ai) : std::nullopt,
                            web_at(s));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->to_json().dump(), kNoProvider);
  }
  EXPECT_EQ(s.count(), 0u);

  // "free" with a configuration still uses the web translator.
  auto web = translate_text("Hello", "de", std::string("free"), ai, web_at(s));
  ASSERT_TRUE(web.ok());
  EXPECT_EQ(web->provider.value_or(""), "google");
  // Index 0 is this call's request, because none of the calls before it sent one.
  EXPECT_EQ(s.requests().at(0).path(), "/translate_a/single");
}

TEST(TranslateText, AiBranchPassesTextAndCodeUnchanged) {
  StandIn s([](const StandInRequest&) {
    return StandInReply::json(200, R"({"choices":[{"message":{"content":"Hola"}}]})");
  });
  AiProviderConfig ai{s.base(), "", "m", std::nullopt};
  // Unlike the web route, this one reports zh-Hans as given and keeps the spaces around the text.
  auto r = translate_text(" Hello ", "zh-Hans", std::string("ai"), ai, web_at(s));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      r->to_json().dump(),
      R"({"success":true,"translatedText":"Hola","sourceLang":null,"targetLang":"zh-Hans","provider":"ai","error":null,"errorType":null})");
  EXPECT_NE(s.requests().at(0).body.find(R"({"role":"user","content":" Hello "})"),
            std::string::npos);

  // A 200 reply that is not JSON makes the chat route return an error status, where the web route
  // would return an ok result with success false.
  StandIn bad([](const StandInRequest&) { return StandInReply::text(200, "x"); });
  auto e = translate_text("Hello", "de", std::string("ai"),
                          AiProviderConfig{bad.base(), "", "m", std::nullopt}, web_at(bad));
  ASSERT_FALSE(e.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(e.error().rfind("PARSE_ERROR: Invalid response: ", 0), 0u);
}
