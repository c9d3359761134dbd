// The Wayland chain with DISPLAY unset: a stand-in desktop portal on a private session bus and a
// stand-in grim on PATH.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "png_check.hpp"
#include "common/base64.hpp"
#include "common/session.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/capture_jobs.hpp"
#include "screenshot/image.hpp"
#include "screenshot/job_control.hpp"
#include "screenshot/monitors.hpp"
#include "screenshot/overlay_capture.hpp"
#include "../common/x_server.hpp"

namespace fs = std::filesystem;

namespace pixmaron::screenshot {
namespace {

// Red and green hold the position modulo 256 (x = 300 gives 44) and blue holds the tag in every
// pixel, so a test can tell from pixels[2] which picture it received.
RgbaImage pattern_image(uint32_t w, uint32_t h, uint8_t tag) {
  RgbaImage img = RgbaImage::blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = tag;
      p[3] = 255;
    }
  return img;
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What the stand-in portal answers.
struct PortalScript {
  // Sent as the Response signal's first value: 0 is success, 1 a cancel by the user, 2 another
  // failure.
  uint32_t code = 0;
  // When empty, the Response carries no "uri" entry at all.
  std::string uri;
  bool answer = true;              // false: never answer
  std::string forged_uri;          // non-empty: a second connection sends a forged success first
  // True addresses the forged signal to the caller's own bus name; false broadcasts it.
  bool forged_unicast = false;
};

// Serves the Screenshot method from a thread with its own main loop. Tests steer it through
// script_ and read back the options, both under mu_; each call is answered from the script as it
// stood when the call came in.
class StandInPortal {
 public:
  explicit StandInPortal(const std::string& address) : address_(address) {
    // Started in the body rather than the initialiser list, because run() uses members declared
    // after thread_.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    // Returns only once the name has been requested and the object registered, so a test cannot
    // call the portal too early.
    cv_.wait(lk, [this] { return ready_; });
  }
  ~StandInPortal() {
    g_main_loop_quit(loop_);
    // run() still uses the connections and loop_ after the loop ends, so the members must outlive
    // the thread.
    thread_.join();
  }
  void set_script(PortalScript s) {
    std::lock_guard lk(mu_);
    script_ = std::move(s);
  }
  // Options of the last Screenshot call: modal, interactive.
  std::pair<bool, bool> last_options() {
    std::lock_guard lk(mu_);
    return {modal_, interactive_};
  }
  int calls() { return calls_.load(); }

 private:
  // GDBus checks incoming calls against this description, so on_call() can unpack its parameters
  // as (sa{sv}) without testing their type.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.Screenshot'>"
      "<method name='Screenshot'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='o' direction='out'/></method></interface></node>";

  // Opens a private connection each time rather than the shared session one, so conn_ and forger_
  // get different unique bus names.
  static GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  void run() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers method calls on the context that is the thread's default at registration, so
    // this has to come before the object is registered.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    conn_ = connect(address_);
    forger_ = connect(address_);
    // Only conn_ asks for the portal's name. A client can therefore tell its signals from those of
    // forger_ by their sender.
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kPortalBusName, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&StandInPortal::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, kPortalObjectPath, info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    {
      // Set under the mutex so that the constructor cannot miss the change between testing ready_
      // and going to sleep.
      std::lock_guard lk(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_dbus_connection_close_sync(forger_, nullptr, nullptr);
    g_object_unref(conn_);
    g_object_unref(forger_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Runs on the portal thread. The method's reply carries just the request handle; the result
  // follows as a Response signal on that path, after the forged one if the script has any.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar*, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    self->calls_++;
    const gchar* parent = nullptr;
    GVariant* opts = nullptr;
    // The & borrows parent from params, while the @ hands over a reference to the options, which
    // is released below.
    g_variant_get(params, "(&s@a{sv})", &parent, &opts);
    // A failed lookup leaves its target untouched, so this default, like the FALSE ones below,
    // stands for a missing option.
    const gchar* token = "t";
    g_variant_lookup(opts, "handle_token", "&s", &token);
    gboolean modal = FALSE, interactive = FALSE;
    g_variant_lookup(opts, "modal", "b", &modal);
    g_variant_lookup(opts, "interactive", "b", &interactive);
    // The caller's unique name becomes a path element: ":1.42" loses its colon and has its dots
    // replaced, giving "1_42". With the token "abc" the handle ends in "/request/1_42/abc", which
    // the caller can work out before it calls.
    std::string s = sender + 1;
    for (char& c : s)
      if (c == '.') c = '_';
    // token points into opts, so the handle has to be built before opts is released.
    const std::string handle = std::string(kPortalObjectPath) + "/request/" + s + "/" + token;
    PortalScript script;
    {
      // The script is copied so that the pause below does not hold the lock and a later
      // set_script() cannot alter this answer halfway.
      std::lock_guard lk(self->mu_);
      self->modal_ = modal;
      self->interactive_ = interactive;
      script = self->script_;
    }
    g_variant_unref(opts);
    // Takes ownership of inv, which must not be used afterwards.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", handle.c_str()));
    // Builds the (ua{sv}) body with a floating reference, which the emit call takes over, so
    // nothing is released here.
    auto response = [](const std::string& uri, uint32_t code) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      if (!uri.empty()) g_variant_builder_add(&b, "{sv}", "uri", g_variant_new_string(uri.c_str()));
      return g_variant_new("(ua{sv})", code, &b);
    };
    if (!script.forged_uri.empty())
      g_dbus_connection_emit_signal(self->forger_, script.forged_unicast ? sender : nullptr,
                                    handle.c_str(), kPortalRequestInterface, "Response",
                                    response(script.forged_uri, 0), nullptr);
    // Without an answer the caller holds a valid handle but waits for a Response that never comes.
    if (script.answer) {
      // The bus keeps no order between two connections. Flushing the forger and then pausing 100
      // ms lets the forged signal arrive first, otherwise the real one could win and the test
      // would prove nothing.
      g_dbus_connection_flush_sync(self->forger_, nullptr, nullptr);
      g_usleep(100000);
      g_dbus_connection_emit_signal(self->conn_, nullptr, handle.c_str(), kPortalRequestInterface,
                                    "Response", response(script.uri, script.code), nullptr);
    }
  }

  std::string address_;
  std::thread thread_;
  // Guards ready_, script_, modal_ and interactive_.
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  // run() fills in the loop and both connections before it sets ready_, so the destructor can read
  // loop_ once construction is done.
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  GDBusConnection* forger_ = nullptr;
  PortalScript script_;
  bool modal_ = false, interactive_ = false;
  std::atomic<int> calls_{0};
};

// One bus, one portal and one grim script serve the whole suite, and the environment is changed
// for the entire process. Between tests only grim's mode and PATH are reset; the portal keeps its
// last script, so a test that reaches it must set its own.
class WaylandChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = new fs::path(fs::temp_directory_path() / ("pixmaron-wl-test-" + std::to_string(getpid())));
    fs::create_directories(*dir_ / "bin");
    // A private session bus.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The daemon prints its address on descriptor 1, which is made the pipe's write end here.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    ASSERT_EQ(posix_spawnp(&bus_pid_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy closed, a daemon that exits early ends the read loop below instead of
    // leaving it blocked.
    close(fds[1]);
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    close(fds[0]);
    ASSERT_FALSE(address.empty());
    // Saved before anything is changed. An empty optional marks a variable that was unset, which
    // teardown must unset again rather than set to "".
    saved_env_ = new std::vector<std::pair<std::string, std::optional<std::string>>>;
    for (const char* k : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PATH"}) {
      const char* v = std::getenv(k);
      saved_env_->push_back({k, v ? std::optional<std::string>(v) : std::nullopt});
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "", 1);  // set but empty still counts as Wayland
    portal_ = new StandInPortal(address);

    // The stand-in grim: writes its arguments, then behaves as the mode file says.
    std::ofstream script(*dir_ / "bin" / "grim");
    // Arguments are recorded one per line, so a region call reads "-g", the geometry and "-" on
    // three lines. In hang mode, exec replaces the shell with sleep, so killing the started
    // process also ends the sleep.
    script << "#!/bin/sh\n"
              "d=$(dirname \"$0\")/..\n"
              "printf '%s\\n' \"$@\" > \"$d/grim-args\"\n"
              "mode=$(cat \"$d/grim-mode\")\n"
              "case \"$mode\" in\n"
              "  ok) cat \"$d/grim.png\" ;;\n"
              "  fail) echo 'grim: no outputs' >&2; exit 1 ;;\n"
              "  junk) echo 'not a png' ;;\n"
              "  hang) exec sleep 30 ;;\n"
              "esac\n";
    // Linux refuses to execute a file that is still open for writing, so the script is closed
    // before any test can start it.
    script.close();
    fs::permissions(*dir_ / "bin" / "grim", fs::perms::owner_all);
    write_file(*dir_ / "grim.png", *encode_png(pattern_image(300, 200, 7)));
  }
  static void TearDownTestSuite() {
    // The portal goes first, while its bus is still running to close the connections on.
    delete portal_;
    for (auto& [k, v] : *saved_env_) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    test::stop_child(bus_pid_);
    fs::remove_all(*dir_);
    delete dir_;
    delete saved_env_;
  }
  void SetUp() override {
    set_grim("ok");
    setenv("PATH", ((*dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }

  // Dropping the old argument file means that what grim_args() reads next comes from a run after
  // this call; it reads as empty if grim was not started.
  static void set_grim(const std::string& mode) {
    std::ofstream(*dir_ / "grim-mode") << mode;
    fs::remove(*dir_ / "grim-args");
  }
  static std::string grim_args() {
    std::ifstream f(*dir_ / "grim-args");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // A PNG file for the portal to hand out; answers its file:// URI.
  static std::string portal_file(const std::string& name, uint8_t tag) {
    write_file(*dir_ / name, *encode_png(pattern_image(640, 480, tag)));
    // Percent-encodes the path, so "shot one.png" becomes "shot%20one.png". The returned string
    // belongs to the caller and is freed below.
    gchar* uri = g_filename_to_uri((*dir_ / name).c_str(), nullptr, nullptr);
    std::string s = uri;
    g_free(uri);
    return s;
  }

  static fs::path* dir_;
  static pid_t bus_pid_;
  static StandInPortal* portal_;
  static std::vector<std::pair<std::string, std::optional<std::string>>>* saved_env_;
};
fs::path* WaylandChain::dir_ = nullptr;
pid_t WaylandChain::bus_pid_ = -1;
StandInPortal* WaylandChain::portal_ = nullptr;
std::vector<std::pair<std::string, std::optional<std::string>>>* WaylandChain::saved_env_ = nullptr;

TEST_F(WaylandChain, PortalAnswersTheFullScreenAndItsFileIsRemoved) {
  const std::string uri = portal_file("shot one.png", 1);
  // Makes sure the URI really needs decoding before the file can be opened.
  EXPECT_NE(uri.find("%20"), std::string::npos);
  portal_->set_script({0, uri});
  testing::internal::CaptureStdout();
  auto r = capture_fullscreen_job();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error();
  RgbaImage img = test::decode_png_base64(*r);
  EXPECT_EQ(img.width, 640u);
  // The tag 1 belongs to the portal's file; grim's picture would give 7.
  EXPECT_EQ(img.pixels[2], 1);
  EXPECT_FALSE(fs::exists(*dir_ / "shot one.png"));
  // An exact match, so it also shows that the chain ended at the portal and printed no grim note.
  EXPECT_EQ(out, "X11 capture failed on Wayland, trying XDG portal...\n");
  EXPECT_EQ(portal_->last_options(), std::pair(false, false));
  EXPECT_TRUE(wayland_session());
}

TEST_F(WaylandChain, PortalFailureFallsBackToGrimWithItsNote) {
  portal_->set_script({2, ""});
  testing::internal::CaptureStdout();
  auto r = capture_fullscreen_job();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error();
  // grim's whole-desktop output is passed on unchanged.
  std::ifstream f(*dir_ / "grim.png", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  // Compares the encoded bytes, not pixels, so decoding and encoding again would be noticed.
  EXPECT_EQ(*r, base64_encode(bytes));
  EXPECT_EQ(grim_args(), "-\n");
  EXPECT_NE(out.find("Portal failed: Portal screenshot response error: "), std::string::npos) << out;
  EXPECT_NE(out.find(", trying grim fallback...\n"), std::string::npos) << out;

  // The monitor chain crops grim's output to the monitor; with no monitors listed that is 0 × 0.
  set_grim("ok");
  auto region = capture_region_job(-10, 0, 100, 50);
  ASSERT_TRUE(region.ok()) << region.error();
  EXPECT_EQ(grim_args(), "-g\n-10,0 100x50\n-\n");

  set_grim("fail");
  testing::internal::CaptureStdout();
  auto failed = capture_region_job(0, 0, 10, 10);
  const std::string region_out = testing::internal::GetCapturedStdout();
  // What grim wrote to stderr, with its line end, is carried into the error.
  EXPECT_EQ(failed.error(), "grim region capture failed: grim: no outputs\n");
  EXPECT_NE(region_out.find("Region capture: X11 capture failed on Wayland"), std::string::npos);
  EXPECT_NE(region_out.find("Portal region failed: "), std::string::npos);
  EXPECT_EQ(capture_fullscreen_job().error(), "grim failed: grim: no outputs\n");

  // Here grim exits with 0, so the output itself has to be found bad. Only the prefix is compared
  // because the decoder's reason follows it.
  set_grim("junk");
  auto junk = capture_fullscreen_job();
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().rfind("Failed to decode grim PNG: ", 0), 0u) << junk.error();
}

TEST_F(WaylandChain, GrimMissingGivesTheInstallText) {
  portal_->set_script({2, ""});
  setenv("PATH", "/nonexistent", 1);
  auto r = capture_fullscreen_job();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to run grim: No such file or directory (os error 2). Install grim for Wayland "
            "support.");
  // The same process gets a different answer once PATH is restored, so the search for grim must
  // not be remembered between calls.
  EXPECT_EQ(check_wayland(), std::optional<std::string>(kGrimInstallText));
  setenv("PATH", ((*dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_EQ(check_wayland(), std::nullopt);
}

TEST_F(WaylandChain, CancelledWindowPickSaysCancel) {
  // grim is in "ok" mode, yet the job fails with the portal's message: a window pick does not fall
  // back to a screen capture.
  portal_->set_script({1, ""});
  auto r = native_capture_window_job();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Portal window capture response error: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("cancel"), std::string::npos);
  // A window pick asks for a modal, interactive dialog, where the full-screen job asks for
  // neither.
  EXPECT_EQ(portal_->last_options(), std::pair(true, true));

  const std::string uri = portal_file("picked.png", 9);
  portal_->set_script({0, uri});
  auto picked = native_capture_window_job();
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(test::decode_png_base64(*picked).pixels[2], 9);
}

TEST_F(WaylandChain, ForgedResponsesFromAnotherBusNameAreIgnored) {
  // The forged signal has the right path, interface and member and a success code, and differs
  // only in its sender. Both ways of delivering it are tried.
  for (bool unicast : {false, true}) {
    const std::string real = portal_file("real.png", 3);
    const std::string forged = portal_file("forged.png", 66);
    PortalScript s{0, real};
    s.forged_uri = forged;
    s.forged_unicast = unicast;
    portal_->set_script(s);
    auto r = capture_fullscreen_job();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(test::decode_png_base64(*r).pixels[2], 3) << "unicast " << unicast;
    // A portal file is removed once used, so its survival shows that the forged URI was not acted
    // on.
    EXPECT_TRUE(fs::exists(*dir_ / "forged.png"));
    fs::remove(*dir_ / "forged.png");
  }
}

TEST_F(WaylandChain, PortalFilesOutsideFileUrisOrUndecodableStay) {
  // In the second URI "rel" stands where the host belongs, so neither names a file on this
  // machine.
  for (const std::string& uri : {std::string("http://127.0.0.1/x.png"), std::string("file://rel/x.png")}) {
    portal_->set_script({0, uri});
    // With grim failing as well no screenshot can result; the portal's own failure is read from
    // the printed note.
    set_grim("fail");
    testing::internal::CaptureStdout();
    (void)capture_fullscreen_job();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Portal failed: Failed to load portal screenshot: "), std::string::npos) << out;
  }
  // The file begins like a PNG but has no valid content, so it can be opened but not decoded, and
  // must then be left in place.
  write_file(*dir_ / "broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
  gchar* u = g_filename_to_uri((*dir_ / "broken.png").c_str(), nullptr, nullptr);
  auto img = load_portal_image(u, PortalFileUse::WindowPick);
  g_free(u);
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error().rfind("Failed to load portal window screenshot: ", 0), 0u);
  EXPECT_TRUE(fs::exists(*dir_ / "broken.png"));
}

TEST_F(WaylandChain, WaitsAreBoundedByTheJobsDeadline) {
  PortalScript silent;
  // The call itself still succeeds and returns a handle; only the Response is missing.
  silent.answer = false;
  portal_->set_script(silent);
  const auto t0 = std::chrono::steady_clock::now();
  {
    // The deadline leaves the bus's own round trips (connect, GetNameOwner, the Screenshot call)
    // ample time on a loaded machine, so that it is the missing Response that runs it out.
    JobScope scope(JobControl{t0 + std::chrono::milliseconds(2500), {}});
    // Takes no deadline argument: the limit comes from the JobScope in force around the call.
    auto r = portal_screenshot();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Portal screenshot response error: no response before the capture deadline");
  }
  set_grim("hang");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  {
    // No deadline this time, so only the cancel callback can end the wait before grim's 30 seconds
    // are over.
    JobScope scope(JobControl{std::nullopt, [&] { return cancel.load(); }});
    auto r = capture_with_grim();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("grim failed: stopped", 0), 0u) << r.error();
  }
  canceller.join();
  // Both waits should take about 2.8 seconds together. The bound leaves room for a slow machine
  // but stays below the 30-second sleep, so waiting grim out would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
}

TEST_F(WaylandChain, SpanningOverlayUsesThePortalPicture) {
  // No X11 monitors at all: the listing after the picture fails the job.
  const std::string uri = portal_file("span.png", 5);
  portal_->set_script({0, uri});
  testing::internal::CaptureStdout();
  auto r = capture_overlay_spanning();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r.ok());
  // The portal had a picture to give, so the error names the X server needed for the monitor list.
  EXPECT_NE(r.error().find("X server"), std::string::npos) << r.error();
  EXPECT_NE(out.find("Combined capture: X11 capture failed on Wayland"), std::string::npos);
}

}  // namespace
}  // namespace pixmaron::screenshot
