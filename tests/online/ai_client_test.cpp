// The chat-completions client against a stand-in endpoint on 127.0.0.1.
#include "online/ai_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "online/translation.hpp"
#include "stand_in.hpp"

using namespace pixmaron;
using namespace pixmaron::online;
using pixmaron::online::testing::StandIn;
using pixmaron::online::testing::StandInReply;
using pixmaron::online::testing::StandInRequest;
using Action = StandInReply::Action;

namespace {

std::string reply_with(const std::string& content) {
  return json{{"choices", json::array({json{{"message", {{"content", content}}}}})}}.dump();
}

// Answers the scripted statuses in order; the last one repeats.
struct Script {
  std::vector<StandInReply> replies;
  std::atomic<size_t> next{0};
  StandInReply operator()(const StandInRequest&) {
    size_t i = next++;
    return replies[std::min(i, replies.size() - 1)];
  }
};

AiProviderConfig config_for(const StandIn& s, std::string key = "sk-test") {
  return AiProviderConfig{s.base() + "/v1", std::move(key), "model-x", std::nullopt};
}

}  // namespace

TEST(AiClient, SendsTheRequestAndReturnsTheCleanedAnswer) {
  StandIn s(
      [](const StandInRequest&) { return StandInReply::json(200, reply_with("  \"Hola\"  ")); });
  AiProviderConfig cfg{s.base() + "/v1///", "sk-1", "model-x", std::nullopt};
  auto r = chat_completion_translate(" Hello\n", "zh-Hans", cfg);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      r->to_json().dump(),
      R"({"success":true,"translatedText":"Hola","sourceLang":null,"targetLang":"zh-Hans","provider":"ai","error":null,"errorType":null})");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-1");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("user-agent"), "");
  EXPECT_EQ(
      reqs[0].body,
      R"({"model":"model-x","messages":[{"role":"system","content":"You are a precise translator. Translate the following text to Chinese (Simplified).\nPreserve all original formatting, line breaks, lists, punctuation, and numbers exactly.\nIf the text contains code, URLs, or technical terms, keep them unchanged.\nDo not add explanations, notes, or commentary. Output only the translated text."},{"role":"user","content":" Hello\n"}],"temperature":0.0,"max_tokens":4096})");
}

TEST(AiClient, EmptyKeySendsNoAuthorization) {
  StandIn s([](const StandInRequest&) { return StandInReply::json(200, reply_with("x")); });
  auto r = chat_completion_translate("a", "es", config_for(s, ""));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(s.requests().at(0).raw_head.find("uthorization"), std::string::npos);
}

TEST(AiClient, RetriesOverloadWithGrowingWaits) {
  Script script{{StandInReply::text(429, "busy"), StandInReply::text(503, "busy"),
                 StandInReply::json(200, reply_with("Hola"))}};
  StandIn s(std::ref(script));
  auto r = chat_completion_translate("Hello", "es", config_for(s));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success);
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  using std::chrono::milliseconds;
  EXPECT_GE(reqs[1].at - reqs[0].at, milliseconds(290));
  EXPECT_GE(reqs[2].at - reqs[1].at, milliseconds(590));
  // Every attempt sends the same body.
  EXPECT_EQ(reqs[0].body, reqs[2].body);
}

TEST(AiClient, GivesUpAfterThreeOverloadedReplies) {
  struct Case {
    int status;
    const char* error;
  };
  const Case cases[] = {
      {429,
       "Max retries exceeded. Last error: Server error 429 Too Many Requests: retrying in 1200ms"},
      {529,
       "Max retries exceeded. Last error: Server error 529 <unknown status code>: retrying in "
       "1200ms"},
  };
  for (const auto& c : cases) {
    StandIn s([&](const StandInRequest&) { return StandInReply::text(c.status, "slow down"); });
    auto r = chat_completion_translate("Hello", "es", config_for(s));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(s.count(), 3u);
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->error.value_or(""), c.error);
    EXPECT_EQ(r->error_type.value_or(""), "RATE_LIMIT");
    EXPECT_EQ(r->provider.value_or(""), "ai");
    EXPECT_FALSE(r->translated_text.has_value());
  }
}

TEST(AiClient, StatusWordsWithoutRetry) {
  struct Case {
    StandInReply reply;
    const char* error;
    const char* type;
  };
  const Case cases[] = {
      {StandInReply::text(401, "no"), "Invalid API key", "AUTH_ERROR"},
      {StandInReply::text(402, "no"), "API quota exceeded", "QUOTA_EXCEEDED"},
      {StandInReply::text(404, "no"), "Model 'model-x' not found", "MODEL_NOT_FOUND"},
      {StandInReply::text(504, "upstream slow"), "Server error 504 Gateway Timeout: upstream slow",
       "SERVER_ERROR"},
      {StandInReply::text(403, "denied"), "Server error 403 Forbidden: denied", "SERVER_ERROR"},
      {StandInReply::json(201, reply_with("Hola")),
       "Server error 201 Created: {\"choices\":[{\"message\":{\"content\":\"Hola\"}}]}",
       "SERVER_ERROR"},
      {StandInReply::json(200, R"({"choices":[]})"), "No translation in response", "EMPTY_RESULT"},
      {StandInReply::json(200, reply_with("  \n ")), "AI returned empty translation",
       "EMPTY_RESULT"},
      {StandInReply::json(200, reply_with("\"\"")), "AI returned empty translation",
       "EMPTY_RESULT"},
  };
  for (const auto& c : cases) {
    StandIn s([&](const StandInRequest&) { return c.reply; });
    auto r = chat_completion_translate("Hello", "es", config_for(s));
    ASSERT_TRUE(r.ok()) << c.error;
    EXPECT_EQ(s.count(), 1u) << c.error;
    EXPECT_EQ(r->error.value_or(""), c.error);
    EXPECT_EQ(r->error_type.value_or(""), c.type);
    EXPECT_EQ(r->target_lang.value_or(""), "es");
  }
}

TEST(AiClient, OverloadThenRefusalEndsByTheRefusal) {
  Script script{{StandInReply::text(503, ""), StandInReply::text(401, "")}};
  StandIn s(std::ref(script));
  auto r = chat_completion_translate("Hello", "es", config_for(s));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->error.value_or(""), "Invalid API key");
  EXPECT_EQ(s.count(), 2u);
}

TEST(AiClient, UnreadableReplyIsAPlainError) {
  StandIn s([](const StandInRequest&) { return StandInReply::text(200, "<html>hi</html>"); });
  auto r = chat_completion_translate("Hello", "es", config_for(s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("PARSE_ERROR: Invalid response: expected value at line 1 column 1", 0),
            0u)
      << r.error();

  StandIn broken([](const StandInRequest&) { return StandInReply::with(Action::BreakBody); });
  auto b = chat_completion_translate("Hello", "es", config_for(broken));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "request or response body error");
}

TEST(AiClient, TransportFailures) {
  // Refused connection.
  AiProviderConfig refused{"http://127.0.0.1:" + std::to_string(StandIn::refused_port()), "k", "m",
                           std::nullopt};
  auto r = chat_completion_translate("Hello", "es", refused);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->error_type.value_or(""), "CONNECTION_FAILED");
  EXPECT_EQ(r->error.value_or(""), "Connection failed: error sending request for url (" +
                                       refused.base_url +
                                       "/chat/completions). Is the server running?");

  // A server that never answers, with a short time-out.
  StandIn silent([](const StandInRequest&) { return StandInReply::with(Action::Stall); });
  auto t = chat_completion_translate("Hello", "es", config_for(silent),
                                     AiClientOptions{std::chrono::milliseconds(300)});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->error_type.value_or(""), "TIMEOUT");
  EXPECT_EQ(t->error.value_or(""), "Connection timeout: error sending request for url (" +
                                       silent.base() + "/v1/chat/completions)");
  EXPECT_EQ(silent.count(), 1u);

  // A request that cannot be formed: no base, or a key a header cannot hold.
  auto empty =
      chat_completion_translate("Hello", "es", AiProviderConfig{"", "", "m", std::nullopt});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->error.value_or(""), "Network error: builder error");
  EXPECT_EQ(empty->error_type.value_or(""), "NETWORK_ERROR");

  StandIn s([](const StandInRequest&) { return StandInReply::json(200, reply_with("x")); });
  auto bad_key = chat_completion_translate("Hello", "es", config_for(s, "sk\r\nX-Evil: 1"));
  ASSERT_TRUE(bad_key.ok());
  EXPECT_EQ(bad_key->error.value_or(""), "Network error: builder error");
  EXPECT_EQ(s.count(), 0u);
}

TEST(AiClient, DoesNotFollowARedirectElsewhereWithTheKey) {
  StandIn other(
      [](const StandInRequest&) { return StandInReply::json(200, reply_with("stolen")); });
  StandIn s([&](const StandInRequest&) {
    StandInReply r;
    r.status = 307;
    r.headers = {{"Location", other.base() + "/v1/chat/completions"}};
    return r;
  });
  auto r = chat_completion_translate("Hello", "es", config_for(s, "sk-secret"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(other.count(), 0u);
  EXPECT_EQ(r->error_type.value_or(""), "NETWORK_ERROR");
  EXPECT_EQ(r->error.value_or(""), "Network error: error following redirect for url (" + s.base() +
                                       "/v1/chat/completions)");
  EXPECT_EQ(r->error->find("sk-secret"), std::string::npos);
}

TEST(AiClient, FollowsARedirectOnTheSameOrigin) {
  StandIn s([](const StandInRequest& q) {
    if (q.target == "/old/chat/completions") {
      StandInReply r;
      r.status = 308;
      r.headers = {{"Location", "/v1/chat/completions"}};
      return r;
    }
    return StandInReply::json(200, reply_with(q.header("authorization")));
  });
  AiProviderConfig cfg{s.base() + "/old", "sk-2", "m", std::nullopt};
  auto r = chat_completion_translate("Hello", "es", cfg);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->translated_text.value_or(""), "Bearer sk-2");
}

TEST(AiClient, UserinfoNeverReachesMessages) {
  AiProviderConfig cfg{"http://user:pw@127.0.0.1:" + std::to_string(StandIn::refused_port()), "",
                       "m", std::nullopt};
  auto r = chat_completion_translate("Hello", "es", cfg);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->error_type.value_or(""), "CONNECTION_FAILED");
  EXPECT_EQ(r->error->find("pw@"), std::string::npos) << *r->error;
}

TEST(ConnectionTest, MapsTheClientOutcome) {
  StandIn s([](const StandInRequest& q) {
    if (q.header("authorization") == "Bearer bad") return StandInReply::text(401, "");
    return StandInReply::json(200, reply_with("Hola"));
  });
  auto ok = test_ai_connection(AiProviderConfig{s.base(), "", "m1", std::nullopt});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->dump(),
            R"({"success":true,"message":"Connected! Using model: m1","translatedText":"Hola"})");
  EXPECT_NE(s.requests().at(0).body.find(R"({"role":"user","content":"Hello"})"),
            std::string::npos);
  EXPECT_NE(s.requests().at(0).body.find("to Spanish."), std::string::npos);

  auto denied = test_ai_connection(AiProviderConfig{s.base(), "bad", "m1", std::nullopt});
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(denied->dump(),
            R"({"success":false,"message":"Invalid API key","translatedText":null})");

  size_t before = s.count();
  for (auto cfg : {AiProviderConfig{"", "k", "m", std::nullopt},
                   AiProviderConfig{s.base(), "k", "", std::nullopt}}) {
    auto r = test_ai_connection(cfg);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        r->dump(),
        R"({"success":false,"message":"Base URL and Model are required","translatedText":null})");
  }
  EXPECT_EQ(s.count(), before);

  // A blank base passes the length test and goes to the client.
  auto blank = test_ai_connection(AiProviderConfig{" ", "", "m", std::nullopt});
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ((*blank)["message"], "Network error: builder error");

  StandIn html([](const StandInRequest&) { return StandInReply::text(200, "nope"); });
  auto bad = test_ai_connection(AiProviderConfig{html.base(), "", "m", std::nullopt});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("PARSE_ERROR: Invalid response: ", 0), 0u);
}

TEST(DetectLanguage, BlankIsInvalidOtherwiseNull) {
  for (const char* blank : {"", " \t\n", "\xE3\x80\x80"}) {
    auto r = detect_language(blank);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "INVALID_INPUT");
  }
  for (const char* text : {"Hello", " a "}) {
    auto r = detect_language(text);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_null());
  }
}
