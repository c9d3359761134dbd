// The text a page receives for an invocation: the dispatcher's route from the body to the
// reply envelope keeps the key order in which each record is written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "app/dispatcher.hpp"
#include "shell/app.hpp"

using namespace pixmaron;
using namespace std::chrono_literals;

namespace {

class TextResponder : public shell::Responder {
 public:
  std::future<std::string> text() { return promise_.get_future(); }

 protected:
  void deliver(bool ok, ordered_json value) override {
    promise_.set_value(shell::reply_text(ok, std::move(value)));
  }

 private:
  std::promise<std::string> promise_;
};

// Invokes the command as the bridge does and answers the reply text.
std::string reply_of(const std::string& command, const json& args) {
  auto responder = std::make_shared<TextResponder>();
  auto text = responder->text();
  shell::Invocation inv;
  inv.command = command;
  inv.args = args;
  inv.window_label = "main";
  inv.responder = responder;
  if (!app::invoke_handler(inv)) return "(not handled)";
  if (text.wait_for(10s) != std::future_status::ready) return "(no answer)";
  return text.get();
}

class ReplyText : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("pixmaron-reply-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    if (const char* v = std::getenv("XDG_DATA_HOME")) old_ = v;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root_);
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_;
};

}  // namespace

TEST_F(ReplyText, RecordsArriveInTheirWrittenKeyOrder) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // In order: the history case reads what the case before it stored.
  const Case cases[] = {
      {"clipboard_image_capability", R"({"requireAcknowledgedOwner":false})",
       R"({"ok":true,"value":{"supported":true,"ownership":"bestEffort",)"
       R"("reason":"legacyClipboardHandoff"}})"},
      {"translate_text", R"({"text":"a","targetLang":"de","provider":"ai","aiConfig":null})",
       R"({"ok":true,"value":{"success":false,"translatedText":null,"sourceLang":null,)"
       R"("targetLang":"de","provider":null,"error":"NO_PROVIDER","errorType":"NO_PROVIDER"}})"},
      {"add_upload_history",
       R"({"record":{"timestamp":1700000000,"provider":"imgbb","delete_hash":null,)"
       R"("url":"https://i.example/a.png"}})",
       R"({"ok":true,"value":null})"},
      {"get_upload_history", "{}",
       R"({"ok":true,"value":[{"url":"https://i.example/a.png","delete_hash":null,)"
       R"("provider":"imgbb","timestamp":1700000000}]})"},
      // The clipboard's error payload is the one record that goes out with sorted keys.
      {"stop_clipboard_operation", R"({"operationId":"not-a-uuid"})",
       R"({"error":{"category":"invalidOperationId","deliveryAcknowledged":false,)"
       R"("operationId":null,"retryable":false},"ok":false})"},
      {"clipboard_image_capability", R"({"requireAcknowledgedOwner":"no"})",
       R"({"error":"invalid args `requireAcknowledgedOwner` for command )"
       R"(`clipboard_image_capability`: invalid type: string \"no\", expected a boolean",)"
       R"("ok":false})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reply_of(c.command, json::parse(c.args)), c.reply) << c.command << " " << c.args;
}
