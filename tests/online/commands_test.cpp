// The online commands through the dispatcher's argument rules: every body is attached, and each
// unreadable argument is refused before the body runs.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"

using namespace pixmaron;

TEST(OnlineCommands, BodiesAreAttached) {
  for (const char* name :
       {"translate_text", "test_ai_connection", "detect_language", "upload_to_cloud",
        "delete_cloud_upload", "add_upload_history", "get_upload_history", "clear_upload_history",
        "show_translation_popup", "close_translation_popup"}) {
    EXPECT_TRUE(app::has_body(name)) << name;
  }
}

TEST(OnlineCommands, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"translate_text", R"({"targetLang":"de"})",
       "invalid args `text` for command `translate_text`: command translate_text missing required "
       "key text"},
      {"translate_text", R"({"text":5,"targetLang":"de"})",
       "invalid args `text` for command `translate_text`: invalid type: integer `5`, expected a "
       "string"},
      {"translate_text", R"({"text":"a"})",
       "invalid args `targetLang` for command `translate_text`: command translate_text missing "
       "required key targetLang"},
      {"translate_text",
       R"({"text":"a","targetLang":"de","provider":"free","aiConfig":{"baseUrl":"b","apiKey":""}})",
       "invalid args `aiConfig` for command `translate_text`: missing field `model`"},
      {"test_ai_connection", R"({})",
       "invalid args `config` for command `test_ai_connection`: command test_ai_connection missing "
       "required key config"},
      {"test_ai_connection", R"({"config":null})",
       "invalid args `config` for command `test_ai_connection`: invalid type: null, expected "
       "struct AiProviderConfig"},
      {"test_ai_connection", R"({"config":{"baseUrl":"b","apiKey":"k"}})",
       "invalid args `config` for command `test_ai_connection`: missing field `model`"},
      {"detect_language", R"({})",
       "invalid args `text` for command `detect_language`: command detect_language missing "
       "required key text"},
      {"add_upload_history", R"({})",
       "invalid args `record` for command `add_upload_history`: command add_upload_history missing "
       "required key record"},
      {"add_upload_history", R"({"record":{"url":"u","provider":"p","timestamp":-1}})",
       "invalid args `record` for command `add_upload_history`: invalid value: integer `-1`, "
       "expected u64"},
      {"upload_to_cloud", R"({"provider":5})",
       "invalid args `base64Data` for command `upload_to_cloud`: command upload_to_cloud missing "
       "required key base64Data"},
      {"delete_cloud_upload", R"({"deleteHash":"x"})",
       "invalid args `provider` for command `delete_cloud_upload`: command delete_cloud_upload "
       "missing required key provider"},
      {"show_translation_popup", R"({"regionX":0,"regionY":0,"regionWidth":-1,"regionHeight":0})",
       "invalid args `regionWidth` for command `show_translation_popup`: "},
      {"show_translation_popup",
       R"({"regionX":0,"regionY":0,"regionWidth":1,"regionHeight":0,"loading":"yes"})",
       "invalid args `loading` for command `show_translation_popup`: "},
  };
  for (const auto& c : cases) {
    auto r = app::dispatch_for_test(c.command, json::parse(c.args));
    ASSERT_FALSE(r.ok()) << c.command << " " << c.args;
    ASSERT_TRUE(r.error().is_string());
    EXPECT_EQ(r.error().get<std::string>().rfind(c.error, 0), 0u) << r.error().get<std::string>();
  }
}

TEST(OnlineCommands, AbsentConfigIsNoErrorAndAnswersKeepTheirForm) {
  auto r = app::dispatch_for_test(
      "translate_text",
      json::parse(R"({"text":"a","targetLang":"de","provider":"ai","aiConfig":null})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["errorType"], "NO_PROVIDER");
  EXPECT_EQ(r->size(), 7u);
  auto blank = app::dispatch_for_test("detect_language", json::parse(R"({"text":" "})"));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "INVALID_INPUT");
  auto hello = app::dispatch_for_test("detect_language", json::parse(R"({"text":"Hello"})"));
  ASSERT_TRUE(hello.ok());
  EXPECT_TRUE(hello->is_null());
}
