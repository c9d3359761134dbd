// The shell with a real GTK loop under the test's X display: the main-thread runner, exit
// requests through the application's run-event handler, and the window-event rows.
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "app/main_window.hpp"
#include "app/startup.hpp"
#include "common/guarded.hpp"
#include "config/app_config.hpp"
#include "core/main_thread.hpp"
#include "online/translation_popup.hpp"
#include "shell/assets.hpp"
#include "windows/pin.hpp"

#include <nlohmann/json.hpp>

using namespace pixmaron;
using namespace std::chrono_literals;

namespace {

shell::App& live_app(bool with_main = false) {
  static config::AppConfig cfg = [] {
    auto c = config::build_context_on_thread();
    return c;
  }();
  if (!with_main) cfg.windows.clear();
  shell::ShellOptions o;
  o.single_instance = false;
  auto app = shell::App::build(cfg, o);
  if (!app.ok()) {
    ADD_FAILURE() << app.error();
    std::abort();
  }
  app::register_managed_state((*app)->state());
  (*app)->set_window_event_handler(app::on_window_event);
  return **app;
}

// Runs `body` on a worker thread while the loop runs; the worker ends the loop with `code`.
int run_with_worker(shell::App& app, std::function<void()> body, int code = 0) {
  std::thread t;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEventKind::Ready) {
      t = std::thread([&a, body, code] {
        body();
        (void)a.request_exit(code);
      });
    } else {
      app::run_event_handler(a, ev);
    }
  });
  if (t.joinable()) t.join();
  EXPECT_TRUE(res.ok());
  return res.ok() ? *res : -1;
}

}  // namespace

TEST(MainThreadRunner, RepliesUnchangedAndFailsAfterTheLoopEnds) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = live_app();
  Result<int, std::string> value = err(std::string("unset"));
  Result<int, std::string> failure = err(std::string("unset"));
  bool on_main = false;
  int code = run_with_worker(app, [&] {
    value = core::run_on_main_thread_and_wait<int>(app, [&]() -> Result<int, std::string> {
      on_main = shell::App::is_main_thread();
      return 42;
    });
    failure = core::run_on_main_thread_and_wait<int>(
        app, []() -> Result<int, std::string> { return err(std::string("Capture overlay startup was cancelled")); });
  }, 3);
  EXPECT_EQ(code, 3);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 42);
  EXPECT_TRUE(on_main);
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error(), "Capture overlay startup was cancelled");

  // The loop is gone: posting fails with the shell's error instead of blocking.
  Result<int, std::string> late = err(std::string("unset"));
  std::thread([&] {
    late = core::run_on_main_thread_and_wait<int>(app, []() -> Result<int, std::string> { return 1; });
  }).join();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "the event loop is not running");
}

TEST(MainThreadRunner, ClosureStillQueuedAtExitReportsDidNotComplete) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = live_app();
  Result<int, std::string> dropped = err(std::string("unset"));
  std::thread waiter;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    (void)a.post([&] {
      // While the main thread is busy here, another thread queues a closure; then the loop is
      // asked to quit before that closure can run.
      waiter = std::thread([&] {
        dropped = core::run_on_main_thread_and_wait<int>(a, []() -> Result<int, std::string> { return 7; });
      });
      std::this_thread::sleep_for(300ms);
      a.process_exit_request(0);
    });
  });
  waiter.join();
  ASSERT_TRUE(res.ok());
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error(), core::kMainThreadDidNotComplete);
}

TEST(RunEvents, ExitRequestEndsTheLoopWithItsCodeAndRunsTheExitCleanup) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = live_app();
  std::vector<std::string> seen;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEventKind::Ready) {
      (void)a.request_exit(5);
      return;
    }
    seen.push_back(ev.kind == shell::RunEventKind::Exit ? "exit" : "request");
    if (ev.kind == shell::RunEventKind::ExitRequested && seen.size() == 1) {
      ev.prevent_exit();  // the first request is held back; a later one goes through
      (void)a.request_exit(6);
    }
  });
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(*res, 6);
  EXPECT_EQ(seen, (std::vector<std::string>{"request", "request", "exit"}));
}

TEST(RunEvents, EveryLoopRunInOneProcessTakesPostsAndEndsOnItsExitRequest) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  // The second run comes after the first one closed the queue: its exit request must still be
  // taken, or the loop never ends.
  for (int code : {11, 12}) {
    auto& app = live_app();
    bool posted_ran = false;
    auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
      if (ev.kind != shell::RunEventKind::Ready) return;
      EXPECT_TRUE(a.post([&] { posted_ran = true; }).ok());
      EXPECT_TRUE(a.request_exit(code).ok());
    });
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(*res, code);
    EXPECT_TRUE(posted_ran);
  }
}

TEST(WindowEvents, PinsOverlaysPopupAndMainCloseToTray) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = live_app();
  auto pins = app.try_state<Guarded<windows::PinState>>();
  auto popup = app.try_state<online::TranslationPopupState>();
  auto tray = app.try_state<app::CloseToTrayState>();
  bool main_hidden_not_destroyed = false, main_destroyed = false;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    for (const char* label : {"pin-1", "pin-3", "translation-popup", "main"}) {
      shell::WindowConfig c;
      c.label = label;
      c.url = "index.html";
      c.visible = true;
      ASSERT_TRUE(a.create_window(c).ok());
    }
    {
      auto g = pins->lock();
      g->pins["pin-1"] = {"AAAA", 1, 1};
      g->pins["pin-3"] = {"BBBB", 2, 2};
      g->open_labels = {"pin-3", "pin-1", "pin-3"};
    }
    a.window("pin-3")->destroy();
    {
      // Checked now: closing the remaining windows at the end of the run removes their pins too.
      auto g = pins->lock();
      EXPECT_EQ(g->pins.count("pin-3"), 0u);
      EXPECT_EQ(g->pins.count("pin-1"), 1u);
      EXPECT_EQ(g->open_labels, std::vector<std::string>{"pin-1"});
    }

    shell::WindowEvent moved;
    moved.kind = shell::WindowEventKind::Moved;
    moved.x = -300;
    moved.y = 200;
    app::on_window_event(a, *a.window("translation-popup"), moved);
    shell::WindowEvent resized;
    resized.kind = shell::WindowEventKind::Resized;
    resized.width = 840;
    resized.height = 500;
    app::on_window_event(a, *a.window("translation-popup"), resized);

    a.window("main")->request_close();  // close to tray is on by default
    main_hidden_not_destroyed = a.window("main") && !a.window("main")->is_visible();
    tray->enabled = false;
    a.window("main")->request_close();
    main_destroyed = a.window("main") == nullptr;
    (void)a.request_exit(0);
  });
  ASSERT_TRUE(res.ok());
  double scale = 1.0;  // Xvfb monitors have scale 1
  ASSERT_TRUE(popup->last_position.lock()->has_value());
  EXPECT_DOUBLE_EQ((*popup->last_position.lock())->first, -300.0 / scale);
  EXPECT_DOUBLE_EQ((*popup->last_position.lock())->second, 200.0 / scale);
  EXPECT_DOUBLE_EQ((*popup->last_size.lock())->first, 840.0);
  EXPECT_TRUE(main_hidden_not_destroyed);
  EXPECT_TRUE(main_destroyed);
}

TEST(PreparedWindows, PageWaitsUnseenUntilTakenOverAndAnotherConfigurationGetsAFreshPage) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = live_app();
  // Calls of the pin page (it asks for its pin's data when it starts), by window label.
  std::map<std::string, int> calls;
  app.set_invoke_handler([&](shell::Invocation& inv) {
    if (inv.command != "get_pin_data") return false;
    ++calls[inv.window_label];
    inv.responder->resolve(nullptr);
    return true;
  });
  auto config = [](const std::string& label, double width) {
    shell::WindowConfig c;
    c.label = label;
    c.url = "pin.html?label=" + label;
    c.width = width;
    c.height = 200;
    c.x = 10;
    c.y = 20;
    c.visible = false;
    return c;
  };
  // Runs the loop for `ms`, then `then`.
  auto after = [](int ms, std::function<void()> then) {
    auto* f = new std::function<void()>(std::move(then));
    g_timeout_add(ms, +[](gpointer d) -> gboolean {
      auto* fn = static_cast<std::function<void()>*>(d);
      (*fn)();
      delete fn;
      return G_SOURCE_REMOVE;
    }, f);
  };
  std::map<std::string, int> while_prepared, after_taken;
  bool hidden_while_prepared = false, taken_over = false, refused_twice = false;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    a.prepare_window(config("pin-2", 300));
    a.prepare_window(config("pin-3", 300));
    a.prepare_window(config("pin-3", 300));  // one prepared window per label
    hidden_while_prepared = !a.window("pin-2") && !a.window("pin-3") && a.window_labels().empty() &&
                            a.has_prepared_window("pin-2") && a.has_prepared_window("pin-3");
    after(4000, [&] {
      while_prepared = calls;
      auto same = config("pin-2", 300);
      same.x = 400;  // the position is taken from the creating call
      auto taken = a.create_window(same);
      taken_over = taken.ok() && !a.has_prepared_window("pin-2");
      // Another width: the prepared page is dropped and a new one loads.
      auto other = a.create_window(config("pin-3", 320));
      refused_twice = other.ok() && !a.create_window(config("pin-3", 320)).ok();
      // Until both pages have made their call (a busy machine loads them slowly), then a
      // moment longer for a call that should not come.
      auto* waited = new std::function<void()>;
      const gint64 deadline = g_get_monotonic_time() + 90 * G_USEC_PER_SEC;
      *waited = [&, waited, deadline] {
        if ((calls.count("pin-2") && calls.count("pin-3")) || g_get_monotonic_time() > deadline) {
          delete waited;
          after(500, [&] {
            after_taken = calls;
            (void)a.request_exit(0);
          });
          return;
        }
        after(50, *waited);
      };
      (*waited)();
    });
  });
  ASSERT_TRUE(res.ok());
  EXPECT_TRUE(hidden_while_prepared);
  EXPECT_TRUE(while_prepared.empty()) << "a prepared page's call was answered before its window existed";
  EXPECT_TRUE(taken_over);
  EXPECT_TRUE(refused_twice);
  // The waiting call of the taken page ran once; the dropped page's call never ran, the new
  // page's once.
  EXPECT_EQ(after_taken, (std::map<std::string, int>{{"pin-2", 1}, {"pin-3", 1}}));
}

// A view drawn while its page loads blocks the loop for half a second waiting for a first frame
// that its web process cannot paint before the page's files arrive (and this loop serves them):
// the window is shown at once, but its view paints only once the page has loaded.
TEST(WindowPaint, AViewPaintsOnlyOnceItsPageHasLoaded) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = live_app();
  struct Case {
    const char* label;
    bool visible;  // created shown; otherwise created hidden and shown at once
  };
  const Case cases[] = {{"opened-shown", true}, {"shown-at-once", false}};
  struct Seen {
    bool mapped_at_once = false;
    // Draws that reached the view itself while its page loaded, within the time the shell holds
    // them back at most (a page that takes longer on a busy machine is painted anyway).
    int draws_while_loading = 0;
    int draws = 0;
    bool loaded = false;
    gint64 created_us = 0;
  };
  std::map<std::string, Seen> seen;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    for (const auto& c : cases) {
      shell::WindowConfig cfg;
      cfg.label = c.label;
      cfg.url = "pin.html";
      cfg.width = 300;
      cfg.height = 200;
      cfg.visible = c.visible;
      auto w = a.create_window(cfg);
      ASSERT_TRUE(w.ok());
      if (!c.visible) (*w)->show();
      Seen& s = seen[c.label];
      s.created_us = g_get_monotonic_time();
      s.mapped_at_once = gtk_widget_get_mapped(GTK_WIDGET((*w)->gtk_window()));
      // Connected after the shell's handlers: a draw that it holds back never gets here.
      g_signal_connect_after(GTK_WIDGET((*w)->web_view()), "draw",
                             G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
                               auto* s = static_cast<Seen*>(d);
                               ++s->draws;
                               if (!s->loaded && g_get_monotonic_time() - s->created_us < 900'000)
                                 ++s->draws_while_loading;
                               return FALSE;
                             }),
                             &s);
      g_signal_connect_after((*w)->web_view(), "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                               if (e == WEBKIT_LOAD_FINISHED) static_cast<Seen*>(d)->loaded = true;
                             }),
                             &s);
    }
    // Waits (at most 20 s) until every page has loaded and painted.
    struct Poll {
      shell::App* app;
      std::map<std::string, Seen>* seen;
      int waited;
    };
    g_timeout_add(50, +[](gpointer d) -> gboolean {
      auto* p = static_cast<Poll*>(d);
      bool all = true;
      for (const auto& [label, s] : *p->seen) all &= s.loaded && s.draws > 0;
      if (!all && (p->waited += 50) < 20000) return G_SOURCE_CONTINUE;
      (void)p->app->request_exit(0);
      delete p;
      return G_SOURCE_REMOVE;
    }, new Poll{&a, &seen, 0});
  });
  ASSERT_TRUE(res.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Seen& s = seen[c.label];
    EXPECT_TRUE(s.mapped_at_once);
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.draws_while_loading, 0);
    EXPECT_GT(s.draws, 0) << "the view never painted after its page loaded";
  }
}

TEST(AssetProtocol, ResolvesBelowTheTemporaryDirectoryOnly) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "pixmaron-asset-test-XXXXXX").string();
  std::string dir = mkdtemp(tmpl.data());
  setenv("TMPDIR", dir.c_str(), 1);
  std::string inside = dir + "/pixmaron-shot.png";
  FILE* f = fopen(inside.c_str(), "w");
  fputs("x", f);
  fclose(f);
  ASSERT_EQ(symlink("/etc/passwd", (dir + "/out").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  auto enc = [](const std::string& p) {
    std::string out;
    for (unsigned char c : p) {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      out += isalnum(c) || c == '-' || c == '_' || c == '.' ? std::string(1, c) : std::string(b);
    }
    return out;
  };
  auto ok = shell::resolve_asset_path("asset://localhost/" + enc(inside));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, inside);
  EXPECT_TRUE(shell::resolve_asset_path("asset://localhost/" + enc(dir + "/sub/../pixmaron-shot.png")).ok());
  for (const std::string& bad : std::vector<std::string>{
       "asset://localhost/" + enc(dir + "/../etc/passwd"), "asset://localhost/" + enc(dir + "/out"),
        "asset://localhost/" + enc(dir) + "%2F..%2F..%2Fetc%2Fpasswd", "asset://localhost/%2Fetc%2Fpasswd",
        "asset://localhost/" + enc(dir), "asset://localhost/" + enc(dir + "/sub") + "%00x",
        "asset://elsewhere/" + enc(inside)})
    EXPECT_FALSE(shell::resolve_asset_path(bad).ok()) << bad;
  std::filesystem::remove_all(dir);
  unsetenv("TMPDIR");
}

TEST(AssetProtocol, FilesPickedInADialogAreReadByThatWindowsPageOnly) {
  auto made = [](const char* name) {
    std::string t = (std::filesystem::temp_directory_path() / name).string();
    return std::string(mkdtemp(t.data()));
  };
  const std::string temp = made("pixmaron-asset-temp-XXXXXX");
  const std::string home = made("pixmaron-asset-home-XXXXXX");  // outside the temporary folder
  setenv("TMPDIR", temp.c_str(), 1);
  auto write = [](const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "w");
    fputs(text, f);
    fclose(f);
  };
  write(home + "/picked.png", "picked");
  write(home + "/target.png", "named by the link");
  write(home + "/other.png", "never picked");
  ASSERT_EQ(symlink((home + "/target.png").c_str(), (home + "/link.png").c_str()), 0);
  shell::grant_picked_file("main", home + "/picked.png");
  shell::grant_picked_file("main", home + "/link.png");
  auto url = [](const std::string& p) { return "asset://localhost" + p; };
  auto read = [&](const std::string& path, const std::string& label) -> std::string {
    auto f = shell::open_asset_for(url(path), label);
    if (!f.ok()) return "refused: " + f.error();
    char buf[64] = {};
    ssize_t n = ::read(f->fd, buf, sizeof buf - 1);
    ::close(f->fd);
    return std::string(buf, n > 0 ? size_t(n) : 0);
  };
  EXPECT_EQ(read(home + "/picked.png", "main"), "picked");
  EXPECT_EQ(read(home + "/sub/../picked.png", "main"), "picked");
  EXPECT_EQ(read(home + "/link.png", "main"), "named by the link");
  EXPECT_NE(read(home + "/picked.png", "region-overlay").rfind("refused", 0), std::string::npos)
      << "another window's page reads nothing of it";
  EXPECT_NE(read(home + "/other.png", "main").rfind("refused", 0), std::string::npos);
  EXPECT_NE(read(home + "/target.png", "main").rfind("refused", 0), std::string::npos)
      << "only the path picked is granted, not the file under another name";
  // Another file put in the picked one's place is not what the user picked.
  write(home + "/swap.png", "swapped in");
  ASSERT_EQ(rename((home + "/swap.png").c_str(), (home + "/picked.png").c_str()), 0);
  EXPECT_NE(read(home + "/picked.png", "main").rfind("refused", 0), std::string::npos);
  // A window that is gone takes its grants with it.
  shell::forget_picked_files("main");
  EXPECT_NE(read(home + "/link.png", "main").rfind("refused", 0), std::string::npos);
  std::filesystem::remove_all(home);
  std::filesystem::remove_all(temp);
  unsetenv("TMPDIR");
}

TEST(Grants, EveryLabelGetsTheCoreOperationsAndNothingElseDoes) {
  auto c = config::build_context_on_thread();
  const auto& caps = c.capabilities;
  EXPECT_EQ(caps.grants.size(), 132u);
  EXPECT_EQ(caps.entry_count(), 169u);
  for (const auto& label : config::granted_window_labels())
    for (const char* op : {"event.emit", "event.listen", "window.show", "window.hide", "window.close",
                           "window.set_focus"})
      EXPECT_TRUE(caps.allows(op, label)) << op << ' ' << label;
  for (const char* label : {"region-overlay-8", "pin-5", "automation-0", ""})
    EXPECT_FALSE(caps.allows("window.show", label)) << label;
  for (const char* op : {"window.destroy", "window.unminimize", "window.minimize"})
    EXPECT_FALSE(caps.allows(op, "main")) << op;
  EXPECT_EQ(config::granted_window_labels().size(), 25u);
}

#include "capture/capture_worker.hpp"

TEST(RunEvents, ExitIsHeldBackWhileACaptureWorkerRunsThenLeavesWithItsCode) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = live_app();
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  std::atomic<bool> still_running_after_request{false};
  auto started = std::chrono::steady_clock::now();
  std::thread t;
  std::optional<capture::CaptureWorkerHandle> keep;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEventKind::Ready) {
      // A busy worker: it ignores cancellation until the test lets it go.
      auto admitted = capture::admit_capture_job(capture::CaptureFamily::action(capture::CaptureKind::Screen),
                                                 std::nullopt, std::nullopt, std::nullopt,
                                                 capture::CaptureKind::Screen);
      ASSERT_TRUE(admitted.ok());
      auto job = capture::capture_worker_thread_spawn<std::string>([&]() -> Result<std::string, std::string> {
        running = true;
        while (!release.load()) std::this_thread::sleep_for(10ms);
        return std::string("done");
      });
      ASSERT_TRUE(job.ok());
      auto handle = capture::open_worker_start_gate(admitted->worker_id, job->control, admitted->status);
      ASSERT_TRUE(handle.ok());
      keep.emplace(std::move(*handle));
      // A stop request that reaches the worker before its thread has picked up the job ends it
      // before it starts; the exit must meet a worker that is really busy.
      while (!running.load()) std::this_thread::sleep_for(1ms);
      t = std::thread([&a, &release, &still_running_after_request] {
        (void)a.request_exit(9);
        std::this_thread::sleep_for(300ms);
        still_running_after_request = a.running();
        (void)a.request_exit(9);  // a second request while draining starts no second drain
        // The drain's first round (after one second) asks the worker to stop, which settles it.
        std::this_thread::sleep_for(1500ms);
        release = true;
      });
      return;
    }
    app::run_event_handler(a, ev);
  });
  t.join();
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(*res, 9);
  EXPECT_TRUE(still_running_after_request.load());
  EXPECT_TRUE(app::exit_drain_started.load());
  EXPECT_GT(std::chrono::steady_clock::now() - started, 900ms);
}

// A long base64 answer asked for as bytes reaches the page as a Uint8Array of exactly those
// bytes, through the program's extension in the web process; a short answer, an answer that is
// not base64 and an error reach it as they always did.
TEST(BytesChannel, LongBase64AnswersReachThePageAsTheirBytes) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto& app = live_app();
  std::string pattern;
  for (int i = 0; i < 3 * 200000; ++i) pattern.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(pattern.data()), pattern.size());
  const std::string long_url = std::string("data:image/png;base64,") + b64;
  const std::string long_plain = b64;
  g_free(b64);
  std::string not_base64(400000, 'A');
  not_base64[1000] = '*';
  app.set_invoke_handler([&](shell::Invocation& inv) {
    if (inv.command == "get_pin_data") {
      inv.responder->resolve(nullptr);
      return true;
    }
    if (inv.command != "px_test_answer") return false;
    std::string which = inv.args.value("which", "");
    if (which == "url") inv.responder->resolve(long_url);
    else if (which == "plain") inv.responder->resolve(long_plain);
    else if (which == "short") inv.responder->resolve("data:image/png;base64,AAEC");
    else if (which == "text") inv.responder->resolve(not_base64);
    else inv.responder->reject("no such answer");
    return true;
  });
  // What the page received, per answer: its type, its length and a sum of its bytes or chars.
  const char* probe = R"JS(
    const out = {};
    for (const which of ['url', 'plain', 'short', 'text', 'error']) {
      try {
        const r = await window.pixmaron.invokeBytes('px_test_answer', { which });
        let sum = 0;
        if (r instanceof Uint8Array) for (let i = 0; i < r.length; i++) sum = (sum + r[i] * (i % 13 + 1)) % 1000000007;
        else sum = r.length;
        out[which] = [r instanceof Uint8Array ? 'bytes' : typeof r, r.length, sum];
      } catch (e) {
        out[which] = ['error', String(e)];
      }
    }
    return JSON.stringify(out);
  )JS";
  long long expected_sum = 0;
  for (size_t i = 0; i < pattern.size(); ++i)
    expected_sum = (expected_sum + static_cast<unsigned char>(pattern[i]) * static_cast<long long>(i % 13 + 1)) % 1000000007;
  std::string result;
  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    shell::WindowConfig c;
    c.label = "pin-bytes";
    c.url = "pin.html?label=pin-bytes";
    c.width = 200;
    c.height = 100;
    c.visible = false;
    auto made = a.create_window(c);
    if (!made.ok()) {
      ADD_FAILURE() << made.error();
      (void)a.request_exit(1);
      return;
    }
    struct Probe {
      shell::App* app;
      std::string* result;
      const char* body;
      gint64 deadline;
    };
    auto* p = new Probe{&a, &result, probe, g_get_monotonic_time() + 90 * G_USEC_PER_SEC};
    // Until the page has its bridge (a busy machine loads it slowly).
    g_timeout_add(100, +[](gpointer d) -> gboolean {
      auto* p = static_cast<Probe*>(d);
      shell::Window* w = p->app->window("pin-bytes");
      if (!w || g_get_monotonic_time() > p->deadline) {
        (void)p->app->request_exit(1);
        delete p;
        return G_SOURCE_REMOVE;
      }
      if (webkit_web_view_is_loading(w->web_view())) return G_SOURCE_CONTINUE;
      webkit_web_view_call_async_javascript_function(
          w->web_view(), p->body, -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* view, GAsyncResult* r, gpointer d) {
            auto* p = static_cast<Probe*>(d);
            GError* e = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), r, &e);
            if (v && jsc_value_is_string(v)) {
              char* s = jsc_value_to_string(v);
              *p->result = s;
              g_free(s);
            } else if (e) {
              *p->result = std::string("script failed: ") + e->message;
            }
            if (v) g_object_unref(v);
            if (e) g_error_free(e);
            (void)p->app->request_exit(0);
            delete p;
          },
          p);
      return G_SOURCE_REMOVE;
    }, p);
  });
  ASSERT_TRUE(res.ok());
  auto got = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(got.is_object()) << result;
  const auto bytes_of_pattern = nlohmann::json::array({"bytes", pattern.size(), expected_sum});
  EXPECT_EQ(got["url"], bytes_of_pattern);
  EXPECT_EQ(got["plain"], bytes_of_pattern);
  EXPECT_EQ(got["short"], nlohmann::json::array({"string", 26, 26}));
  EXPECT_EQ(got["text"], nlohmann::json::array({"string", not_base64.size(), not_base64.size()}));
  EXPECT_EQ(got["error"], nlohmann::json::array({"error", "no such answer"}));
}
