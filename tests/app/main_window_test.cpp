// The main window with the real binary on a private X server with a window manager and a private
// session bus: start minimised across a restart, and close to tray on and off.
#include <curl/curl.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "../common/x_server.hpp"
#include "app/dispatcher.hpp"
#include "common/json.hpp"
#include "../common/read_file.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pixmaron::json;

namespace {

using pixmaron::testing::read_file;

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return cond();
}

// A child started with an argument vector and the given extra environment; stopped by its pid.
struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  all.erase("WAYLAND_DISPLAY");
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Starts argv; standard output goes to `out` (or /dev/null), standard error to /dev/null.
bool start(Child& c, const std::vector<std::string>& argv,
           const std::map<std::string, std::string>& env, const std::string& out = "/dev/null",
           int extra_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&fa, extra_fd, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto envs = merged_env(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) c.pid = -1;
  return rc == 0;
}

// Runs a short tool to completion (at most 10 s) and answers its standard output, or none when
// it failed.
std::optional<std::string> tool(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env,
                                const fs::path& scratch) {
  Child c;
  fs::path out = scratch / "tool.out";
  if (!start(c, argv, env, out.string())) return std::nullopt;
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
      c.pid = -1;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
      return read_file(out);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// One WebDriver request on 127.0.0.1; answers the reply's "value" or none.
std::optional<json> webdriver(int port, const std::string& method, const std::string& path,
                              const std::optional<json>& body, long timeout_s = 60) {
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path, reply, payload;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_slist* headers = nullptr;
  if (body) {
    payload = body->dump();
    headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  json j = json::parse(reply, nullptr, false);
  if (j.is_discarded() || !j.contains("value")) return std::nullopt;
  return j["value"];
}

// Without an application (or without "main") every window command fails with the fixed text, but
// a start-minimised flag answers mark_main_window_ready before the window is looked up.
TEST(MainWindowCommands, MissingMainWindow) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "pixmaron-main-window-cmd-XXXXXX").string();
  fs::path root = mkdtemp(tmpl.data());
  const char* old = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_DATA_HOME", root.c_str(), 1);

  for (const char* name :
       {"show_window", "hide_window", "hide_to_tray", "mark_main_window_ready"}) {
    auto r = pixmaron::app::dispatch_for_test(name, json::object());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), json("Main window not found")) << name;
  }
  ASSERT_TRUE(pixmaron::app::dispatch_for_test("set_start_minimized", {{"value", true}}).ok());
  auto ready = pixmaron::app::dispatch_for_test("mark_main_window_ready", json::object());
  ASSERT_TRUE(ready.ok()) << ready.error().dump();
  EXPECT_EQ(*ready, json(nullptr));

  auto bad = pixmaron::app::dispatch_for_test("set_close_to_tray", json::object());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), json("invalid args `value` for command `set_close_to_tray`: command "
                              "set_close_to_tray missing required key value"));

  if (saved)
    setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(PIXMARON_BINARY, X_OK) != 0) GTEST_SKIP() << "binary not built";
    std::string tmpl = (fs::temp_directory_path() / "pixmaron-main-window-test-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    for (const char* d : {"home", "data", "run", "tmp"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(start(
        xvfb_,
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        {}, "/dev/null", fds[1]));
    close(fds[1]);
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    display_ = ":" + number;

    fs::path bus_file = root_ / "bus";
    ASSERT_TRUE(start(bus_, {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {},
                      bus_file.string()));
    ASSERT_TRUE(
        wait_until([&] { return read_file(bus_file).find('\n') != std::string::npos; }, 5s));
    bus_address_ = read_file(bus_file);
    bus_address_.pop_back();

    ASSERT_TRUE(start(wm_, {"openbox"}, env()));
    xcb_connection_t* conn = xcb_connect(display_.c_str(), nullptr);
    const bool managed = !xcb_connection_has_error(conn) &&
                         pixmaron::test::window_manager_ready(
                             conn, xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root, 15s);
    xcb_disconnect(conn);
    ASSERT_TRUE(managed) << "openbox did not take the screen";
  }
  void TearDown() override {
    app_.stop();
    driver_.stop();
    wm_.stop();
    bus_.stop();
    xvfb_.stop();
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "home" / ".config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            // The program's own temporary files (its tray icon's folder) go with the test's
            // folder: the program is ended by its driver, so its exit clean-up may not run.
            {"TMPDIR", (root_ / "tmp").string()},
            {"NO_AT_BRIDGE", "1"}};
  }
  fs::path trace_file() const { return root_ / "data/app.pixmaron/pixmaron-support-trace.log"; }
  fs::path config_file() const { return root_ / "data/app.pixmaron/startup-config.json"; }

  // The X window id of the mapped main window: titled "Pixmaron" and 1200 x 800 (an automation
  // session adds windows of its own with the same title and another size).
  std::string visible_main() {
    std::istringstream ids(
        tool({"xdotool", "search", "--onlyvisible", "--name", "^Pixmaron$"}, env(), root_)
            .value_or(""));
    std::string id;
    while (ids >> id) {
      auto geometry = tool({"xdotool", "getwindowgeometry", id}, env(), root_);
      if (geometry && geometry->find("Geometry: 1200x800") != std::string::npos) return id;
    }
    return "";
  }
  bool window_exists(const std::string& id) {
    return tool({"xdotool", "getwindowname", id}, env(), root_).has_value();
  }
  // The page traces "app.ui.ready" just before it reports that it has rendered.
  size_t ready_count() {
    std::string t = read_file(trace_file());
    size_t n = 0;
    for (size_t p = t.find("\tapp.ui.ready\t"); p != std::string::npos;
         p = t.find("\tapp.ui.ready\t", p + 1))
      ++n;
    return n;
  }
  void start_app() {
    ASSERT_TRUE(start(app_, {PIXMARON_BINARY}, env(), (root_ / "app.out").string()));
  }
  // Starts the program under WebKitWebDriver and switches to the main page; answers the session's
  // base path, empty when that failed.
  std::string start_main_page_session(int port) {
    if (!start(driver_, {"WebKitWebDriver", "--port=" + std::to_string(port)}, env())) return "";
    if (!wait_until([&] { return webdriver(port, "GET", "/status", std::nullopt, 2).has_value(); },
                    15s))
      return "";
    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions",
                      {{"binary", PIXMARON_BINARY}, {"args", json::array({"--automation"})}}}}}}}};
    auto session = webdriver(port, "POST", "/session", caps, 90);
    if (!session || !session->contains("sessionId")) return "";
    std::string base = "/session/" + (*session)["sessionId"].get<std::string>();
    bool on_main = wait_until(
        [&] {
          auto handles = webdriver(port, "GET", base + "/window/handles", std::nullopt);
          if (!handles) return false;
          for (const auto& h : *handles) {
            webdriver(port, "POST", base + "/window", json{{"handle", h}});
            auto label =
                webdriver(port, "POST", base + "/execute/sync",
                          json{{"script", "return window.pixmaron ? window.pixmaron.label : null"},
                               {"args", json::array()}});
            if (label && *label == "main") return true;
          }
          return false;
        },
        40s);
    return on_main ? base : "";
  }

  fs::path root_;
  std::string display_, bus_address_;
  Child xvfb_, bus_, wm_, app_, driver_;
};

TEST_F(MainWindowTest, StartMinimisedKeepsMainHiddenAcrossRestart) {
  // First start, under WebDriver: the window is shown when the page is ready. The page hands its
  // own "startMinimized" setting to native code at start-up, so the setting is changed in the
  // page's settings document, as the settings page would, and then told to native code.
  int port = free_port();
  const std::string base = start_main_page_session(port);
  ASSERT_FALSE(base.empty()) << "no main page under WebDriver";
  ASSERT_TRUE(wait_until([&] { return !visible_main().empty(); }, 40s)) << "main never shown";
  auto set = webdriver(
      port, "POST", base + "/execute/sync",
      json{{"script",
            "const key = 'pixmaron-settings';"
            "const doc = JSON.parse(localStorage.getItem(key) || '{}');"
            "localStorage.setItem(key, JSON.stringify({state: {...(doc.state || {}),"
            " startMinimized: true}, version: doc.version || 16}));"
            "return await window.pixmaron.invoke('set_start_minimized', {value: true})"
            ".then(() => 'ok', e => String(e))"},
           {"args", json::array()}});
  ASSERT_TRUE(set && *set == "ok") << (set ? set->dump() : "no answer");
  EXPECT_EQ(read_file(config_file()), "{\n  \"start_minimized\": true\n}");
  webdriver(port, "DELETE", base, std::nullopt, 10);
  driver_.stop();
  // The browser may outlive its session (it stays in the tray). A second start while it holds
  // the single-instance name would only hand over to it and leave, so it is ended here; the
  // settings document was written seconds ago and is on disk by then.
  auto bus = [&](const std::string& method) {
    return tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus." + method, "string:app.pixmaron"},
                env(), root_);
  };
  auto first_gone = [&] {
    auto owned = bus("NameHasOwner");
    return owned && owned->find("boolean false") != std::string::npos;
  };
  if (!wait_until(first_gone, 5s)) {
    auto pid = bus("GetConnectionUnixProcessID");
    auto at = pid ? pid->find("uint32 ") : std::string::npos;
    if (at != std::string::npos) kill(pid_t(std::stol(pid->substr(at + 7))), SIGTERM);
  }
  ASSERT_TRUE(wait_until(first_gone, 20s)) << "the first instance did not go away";

  // The next start reads the file and the page agrees: the page becomes ready, the window stays
  // hidden and the program keeps running.
  const size_t readies = ready_count();
  start_app();
  ASSERT_TRUE(wait_until([&] { return ready_count() > readies; }, 40s))
      << "page never became ready";
  // Give the ready report time to arrive and be acted on.
  EXPECT_FALSE(wait_until([&] { return !visible_main().empty(); }, 3s)) << "main was shown";
  EXPECT_TRUE(app_.alive());
}

// A first copy that holds the application id but cannot tell a second start its actions (the
// second start's registration on the bus then fails): the second start asks it to show itself
// and ends, instead of starting beside it with the shortcuts and the tray a second time.
TEST_F(MainWindowTest, ASecondStartWhoseRegistrationFailsActivatesTheFirstCopy) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GError* e = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  ASSERT_TRUE(bus) << (e ? e->message : "no bus");
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "app.pixmaron", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  ASSERT_TRUE(owned);
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  ASSERT_EQ(reply, 1u) << "the stand-in owns the application id";

  // Only org.freedesktop.Application: no actions to describe to a second start.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.Application'><method name='Activate'>"
      "<arg type='a{sv}' name='platform_data' direction='in'/></method></interface></node>",
      nullptr);
  ASSERT_TRUE(node);
  int activations = 0;
  GDBusInterfaceVTable vtable{};
  vtable.method_call = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* call,
                          gpointer data) {
    if (g_strcmp0(method, "Activate") == 0) ++*static_cast<int*>(data);
    g_dbus_method_invocation_return_value(call, nullptr);
  };
  guint object = g_dbus_connection_register_object(bus, "/app/pixmaron", node->interfaces[0],
                                                   &vtable, &activations, nullptr, nullptr);
  ASSERT_NE(object, 0u);

  start_app();
  int status = -1;
  const bool ended = wait_until(
      [&] {
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        if (waitpid(app_.pid, &status, WNOHANG) != app_.pid) return false;
        app_.pid = -1;
        return true;
      },
      30s);
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  EXPECT_TRUE(ended) << "the second start went on beside the first copy";
  if (ended) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(activations, 1) << "the first copy was asked to show itself";

  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

TEST_F(MainWindowTest, WindowManagerCloseHidesUntilCloseToTrayIsOff) {
  int port = free_port();
  const std::string base = start_main_page_session(port);
  ASSERT_FALSE(base.empty()) << "no main page under WebDriver";
  auto invoke = [&](const std::string& name, const json& args) {
    return webdriver(port, "POST", base + "/execute/sync",
                     json{{"script",
                           "return await window.pixmaron.invoke(arguments[0], arguments[1])"
                           ".then(v => ({ok: true, v: v === undefined ? null : v}),"
                           " e => ({ok: false, e: String(e)}))"},
                          {"args", {name, args}}});
  };


  std::string id;
  ASSERT_TRUE(wait_until([&] { return !(id = visible_main()).empty(); }, 40s)) << "main not shown";

  // Close to tray is on from start-up: the close request only hides the window.
  ASSERT_TRUE(tool({"wmctrl", "-i", "-c", id}, env(), root_));
  EXPECT_TRUE(wait_until([&] { return visible_main().empty(); }, 5s)) << "still shown";
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(window_exists(id)) << "the window was destroyed instead of hidden";
  auto shown = invoke("show_window", json::object());
  ASSERT_TRUE(shown && (*shown)["ok"] == true) << (shown ? shown->dump() : "no answer");
  ASSERT_TRUE(wait_until([&] { return !visible_main().empty(); }, 5s)) << "show_window failed";

  auto off = invoke("set_close_to_tray", {{"value", false}});
  ASSERT_TRUE(off && (*off)["ok"] == true) << (off ? off->dump() : "no answer");
  ASSERT_TRUE(tool({"wmctrl", "-i", "-c", id}, env(), root_));
  EXPECT_TRUE(wait_until([&] { return !window_exists(id); }, 10s)) << "main did not close";

  webdriver(port, "DELETE", base, std::nullopt, 10);  // ends the browser before the driver
}

}  // namespace
