// What the tray's menu items and icon clicks do, and the shell adapter they act through.
#include <cstdio>
#include <utility>

#include "app/tray.hpp"
#include "clipboard/exit_drain.hpp"
#include "core/support_trace.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::app {

// Each id is tried in turn and the first match returns; an unknown id falls through without
// effect. Apart from "quit", the actions need the main window and are silently dropped when it
// does not exist.
void on_tray_menu_event(CallbackTarget& target, std::string_view item_id) {
  if (item_id == "quit") {
    (void)core::append_support_trace("tray.quit_received", "");
    target.exit_app(0);
    return;
  }
  if (item_id == "show") {
    if (target.has_main_window()) target.bring_main_to_front();
    return;
  }
  // Capture items only send their event and leave the window where it is, unlike the items below
  // that bring it to the front.
  if (auto event = tray_capture_event_name(item_id)) {
    if (item_id == "capture_quick") {
      std::fputs("Tray: Quick Capture\n", stdout);
      std::fflush(stdout);
    }
    if (target.has_main_window()) target.emit(*event);
    return;
  }
  // These items show their result in the main window, so it is raised before the event goes out:
  // "about" raises it, then emits "tray-about".
  const char* front_event = item_id == "about"           ? "tray-about"
                            : item_id == "preferences"   ? "tray-preferences"
                            : item_id == "check_updates" ? "tray-check-updates"
                                                         : nullptr;
  if (front_event) {
    if (target.has_main_window()) {
      target.bring_main_to_front();
      target.emit(front_event);
    }
    return;
  }
  if (item_id == "upload_last_screenshot") {
    if (target.has_main_window()) target.emit("tray-upload-last");
  }
}

// A click can arrive as a Down and an Up event; reacting to Up alone raises the window once per
// click. Double clicks, pointer movement and other buttons are ignored.
void on_tray_icon_event(CallbackTarget& target, const TrayIconEvent& event) {
  if (event.kind != TrayIconEvent::Kind::Click || event.button != TrayMouseButton::Left ||
      event.state != TrayButtonState::Up) {
    return;
  }
  if (target.has_main_window()) target.bring_main_to_front();
}

namespace {

// Holds the application by reference, so the application must outlive each shared pointer to this
// adapter. The window is looked up anew for each action instead of being cached, as it may come
// and go.
class ShellTarget final : public CallbackTarget {
 public:
  explicit ShellTarget(shell::App& app) : app_(app) {}
  bool has_main_window() override { return app_.window("main") != nullptr; }
  void bring_main_to_front() override {
    if (auto* w = app_.window("main")) {
      w->show();
      w->unminimize();
      w->focus();
    }
  }
  void emit(const std::string& event) override { (void)app_.emit(event, nullptr); }
  // Exits through the clipboard module's exit function rather than by calling the application
  // directly.
  void exit_app(int32_t code) override { clipboard::exit_app_with_code(app_, code); }
  void run_blocking(std::function<void()> job) override { shell::spawn_blocking(std::move(job)); }

 private:
  shell::App& app_;
};

}  // namespace

std::shared_ptr<CallbackTarget> shell_callback_target(shell::App& app) {
  return std::make_shared<ShellTarget>(app);
}

}  // namespace pixmaron::app
