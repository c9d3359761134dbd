// Start-up steps that run before any window exists: the stale payload sweep, the Wayland
// environment and the order of the managed state.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <typeindex>

#include "app/main_window.hpp"
#include "app/startup.hpp"
#include "capture/capture_coordinator.hpp"
#include "common/guarded.hpp"
#include "online/translation_popup.hpp"
#include "recording/gif_recorder.hpp"
#include "recording/scroll_capture.hpp"
#include "windows/pin.hpp"

namespace fs = std::filesystem;
using namespace pixmaron;
using Clock = std::chrono::system_clock;

namespace {

// Points TMPDIR at a fresh directory for each test, so the sweep meets planted files and nothing
// that a real session left in the shared temporary directory.
class TempDirEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes its chosen letters over the six X in place, hence a mutable string instead of
    // a literal. The parent path is read before TMPDIR changes below.
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "pixmaron-startup-test-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // An empty old_ stands both for a variable that was unset and for one that was empty; either
    // way it ends up unset.
    if (old_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Writes first and stamps last, because a write after utimensat would renew the modification
  // time. chmod gives the exact mode whatever the umask is.
  fs::path make(const std::string& name, mode_t mode, Clock::time_point mtime) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "payload";
    chmod(p.c_str(), mode);
    struct timespec ts[2];
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    // Splits the nanosecond count into whole seconds and the rest: 1500000000 ns becomes tv_sec 1
    // and tv_nsec 500000000. Both entries, access and modification time, get the same value.
    ts[0].tv_sec = ts[1].tv_sec = ns / 1000000000;
    ts[0].tv_nsec = ts[1].tv_nsec = ns % 1000000000;
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
    return p;
  }
  fs::path dir_;
  std::string old_;
};

// The names differ in their last letter alone, so mode, age, type and owner decide what happens to
// these files.
std::string payload_name(char tag) {
  return "pixmaron-clipboard-0f8fad5b-d9cb-469f-a165-70867728950e-abcde" + std::string(1, tag);
}

}  // namespace

TEST_F(TempDirEnv, StalePayloadSweepRemovesOnlyOldPrivateRegularPayloads) {
  // The same instant stamps the files and goes to the sweep, so the one-second margin below does
  // not depend on how fast the test runs.
  const auto now = Clock::now();
  const auto day = std::chrono::seconds(86400);
  // The limit is inclusive: an age of exactly 86400 seconds is removed, while 86399 seconds
  // (young) stays.
  auto removed = make(payload_name('A'), 0600, now - day);
  auto older = make(payload_name('B'), 0600, now - day - std::chrono::hours(5));
  auto young = make(payload_name('C'), 0600, now - day + std::chrono::seconds(1));
  // Twice the age limit, but readable by group and others, so its mode alone keeps it.
  auto shared = make(payload_name('D'), 0644, now - 2 * day);
  // Dated 30 seconds ahead, this file has a negative age, which must not count as old.
  auto future = make(payload_name('E'), 0600, now + std::chrono::seconds(30));
  auto other_name = make("pixmaron-clipboard-not-a-uuid-at-all-but-long-enough-to-look-right-x", 0600,
                         now - 2 * day);
  // Uppercase hex digits and a one-character ending still match the name pattern, so this file is
  // expected to go.
  auto upper = make("pixmaron-clipboard-0F8FAD5B-D9CB-469F-A165-70867728950E-Q", 0600, now - 2 * day);
  // A symbolic link never qualifies, even when its target would.
  auto target = make("pixmaron-target-file", 0600, now - 2 * day);
  fs::path link = dir_ / payload_name('L');
  fs::create_symlink(target, link);
  fs::path foreign;
  // Giving a file to another user takes root. For other users foreign stays empty and its check at
  // the end is skipped.
  if (geteuid() == 0) {
    foreign = make(payload_name('F'), 0600, now - 2 * day);
    ASSERT_EQ(chown(foreign.c_str(), 1, 1), 0);
  }

  app::sweep_stale_clipboard_payloads(now);

  EXPECT_FALSE(fs::exists(removed));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(upper));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(other_name));
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
  if (!foreign.empty()) EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(TempDirEnv, StalePayloadSweepSkipsAMissingTemporaryDirectory) {
  setenv("TMPDIR", "/nonexistent/pixmaron", 1);
  app::sweep_stale_clipboard_payloads(Clock::now());  // nothing to do, nothing thrown
}

// An empty WAYLAND_DISPLAY still counts as present, a value the user gave ("0") is kept, and
// without Wayland nothing is set.
TEST(WaylandEnvironment, DmabufVariableIsSetOnlyWhenMissing) {
  struct Row {
    const char* wayland;  // null: unset
    const char* dmabuf;   // null: unset
    const char* expected;
  };
  const Row rows[] = {
      {"", nullptr, "1"},
      {"wayland-0", nullptr, "1"},
      {"wayland-0", "0", "0"},
      {nullptr, nullptr, nullptr},
  };
  for (const auto& r : rows) {
    // Both variables are set or cleared for each row, since the call under test leaves its own
    // value behind for the next one.
    r.wayland ? setenv("WAYLAND_DISPLAY", r.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    r.dmabuf ? setenv("WEBKIT_DISABLE_DMABUF_RENDERER", r.dmabuf, 1)
             : unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    app::prepare_wayland_environment();
    const char* got = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    if (r.expected)
      EXPECT_STREQ(got, r.expected);
    else
      EXPECT_EQ(got, nullptr);
  }
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

TEST(WebProcessHeap, SizedForTheProgramUnlessTheUserSizedIt) {
  struct Row {
    const char* value;  // null: unset
    const char* expected;
  };
  // An empty value is treated like a missing one and replaced; a size the user gave passes through
  // unchanged.
  const Row rows[] = {{nullptr, "536870912"}, {"", "536870912"}, {"1073741824", "1073741824"}};
  for (const auto& r : rows) {
    r.value ? setenv("JSC_forceRAMSize", r.value, 1) : unsetenv("JSC_forceRAMSize");
    app::size_web_process_heap();
    EXPECT_STREQ(std::getenv("JSC_forceRAMSize"), r.expected) << (r.value ? r.value : "(unset)");
  }
  unsetenv("JSC_forceRAMSize");
}

TEST(XdgBaseDirs, RelativeValuesAreDroppedAbsoluteOnesKept) {
  struct Row {
    const char* value;  // null: unset
    bool kept;
  };
  const Row rows[] = {{"/home/u/.data", true}, {"relative-data", false}, {"./x", false}, {"", false},
                      {nullptr, false}};
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* saved = std::getenv(var);
    // Copied because later setenv calls may invalidate the pointer from getenv. After the loop
    // saved is tested for null but no longer read through.
    const std::string keep = saved ? saved : "";
    for (const auto& r : rows) {
      r.value ? setenv(var, r.value, 1) : unsetenv(var);
      app::drop_relative_xdg_base_dirs();
      const char* got = std::getenv(var);
      if (r.kept)
        EXPECT_STREQ(got, r.value) << var;
      else
        EXPECT_EQ(got, nullptr) << var << "=" << (r.value ? r.value : "(unset)");
    }
    saved ? setenv(var, keep.c_str(), 1) : unsetenv(var);
  }
}

TEST(ManagedState, RegisteredOnceInTheFixedOrderWithInitialValues) {
  shell::StateRegistry s;
  app::register_managed_state(s);
  const std::vector<std::type_index> expected = {
      typeid(Guarded<recording::GifRecorderInner>), typeid(Guarded<recording::ScrollCaptureInner>),
      typeid(Guarded<windows::PinState>),          typeid(online::TranslationPopupState),
      typeid(Guarded<capture::CaptureCoordinator>), typeid(app::CloseToTrayState)};
  // Comparing the whole list catches a missing, extra, repeated or swapped registration alike.
  EXPECT_EQ(s.registration_order(), expected);
  EXPECT_TRUE(s.get<app::CloseToTrayState>()->enabled.load());
  auto popup = s.get<online::TranslationPopupState>();
  EXPECT_FALSE(popup->last_position.lock()->has_value());
  EXPECT_FALSE(popup->last_size.lock()->has_value());
  EXPECT_TRUE(s.get<Guarded<windows::PinState>>()->lock()->pins.empty());
}
