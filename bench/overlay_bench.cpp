// The region overlay's start-up, timed in a real application on a private Xvfb showing a mixed
// UI/photo screen, at 1920 × 1080 and at 3840 × 2160: from the call of
// `show_overlay_window_all_monitors` to
//  - the call's return (screen grab, PNG encoding, window creation),
//  - the overlay page's document loaded,
//  - the overlay page's first paint (its first contentful paint: the frozen screenshot shown).
// Beside it, the parts measured on their own: the grab, the PNG encoding and the page's decoding
// of the screenshot. Each size runs in a child process of its own (one display per process).
//
//   overlay_bench [path/to/screen-1080p.png] [runs]
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/common/x_server.hpp"
#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "bench_support.hpp"
#include "capture/capture_coordinator.hpp"
#include "capture/capture_lifecycle.hpp"
#include "config/app_config.hpp"
#include "core/main_thread.hpp"
#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"
#include "windows/overlay.hpp"

using namespace pixmaron;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double now_epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
  double median = 0, min = 0, max = 0;
};
Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return {v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2, v.front(), v.back()};
}
void print_row(const char* name, const std::vector<double>& v) {
  const Stats s = stats(v);
  std::printf("  %-50s median %6.1f ms  (min %.1f, max %.1f)\n", name, s.median, s.min, s.max);
}

// Makes `pixel` the root window's background, so the picture survives windows mapped over it.
void set_root_background(test::XvfbServer& x, int w, int h,
                         const std::function<uint32_t(int, int)>& pixel) {
  xcb_connection_t* c = x.conn();
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_pixmap_t pix = xcb_generate_id(c);
  xcb_create_pixmap(c, s->root_depth, pix, s->root, uint16_t(w), uint16_t(h));
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pix, 0, nullptr);
  const int rows_per_put = std::max(1, 60000 / (w * 4));
  std::vector<uint32_t> buf;
  for (int y = 0; y < h; y += rows_per_put) {
    const int rows = std::min(rows_per_put, h - y);
    buf.assign(size_t(w) * rows, 0);
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < w; ++col) buf[size_t(r) * w + col] = pixel(col, y + r);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, uint16_t(w), uint16_t(rows), 0, int16_t(y),
                  0, s->root_depth, uint32_t(buf.size() * 4),
                  reinterpret_cast<const uint8_t*>(buf.data()));
  }
  xcb_change_window_attributes(c, s->root, XCB_CW_BACK_PIXMAP, &pix);
  xcb_clear_area(c, 0, s->root, 0, 0, 0, 0);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pix);
  x.sync();
}

// Runs a function body in a window's page from a worker thread (a returned promise is awaited)
// and waits for its value as text.
std::optional<std::string> page_eval(shell::App& app, const std::string& label,
                                     const std::string& script,
                                     std::chrono::milliseconds limit = 5s) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> value;
  };
  auto slot = std::make_shared<Slot>();
  core::run_on_main_thread(app, [&app, label, script, slot] {
    auto finish = [slot](std::optional<std::string> v) {
      std::lock_guard lk(slot->mu);
      slot->value = std::move(v);
      slot->done = true;
      slot->cv.notify_all();
    };
    auto* w = app.window(label);
    if (!w || !w->web_view()) return finish(std::nullopt);
    auto* keep = new std::shared_ptr<Slot>(slot);
    webkit_web_view_call_async_javascript_function(
        w->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Slot>> s(static_cast<std::shared_ptr<Slot>*>(data));
          std::optional<std::string> v;
          if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(view), res, nullptr)) {
            if (!jsc_value_is_null(value) && !jsc_value_is_undefined(value)) {
              char* text = jsc_value_to_string(value);
              v = text;
              g_free(text);
            }
            g_object_unref(value);
          }
          std::lock_guard lk((*s)->mu);
          (*s)->value = std::move(v);
          (*s)->done = true;
          (*s)->cv.notify_all();
        },
        keep);
  });
  std::unique_lock lk(slot->mu);
  if (!slot->cv.wait_for(lk, limit, [&] { return slot->done; })) return std::nullopt;
  return slot->value;
}

// The page's own clock stamps, as wall-clock milliseconds: "loaded fcp" once it has painted.
constexpr const char* kPaintProbe = R"JS(
  const p = performance.getEntriesByName('first-contentful-paint')[0];
  const n = performance.getEntriesByType('navigation')[0];
  if (!p || !n || !n.loadEventEnd) return null;
  return String(performance.timeOrigin + n.loadEventEnd) + ' ' + String(performance.timeOrigin + p.startTime);
)JS";

// Inside the overlay page, the steps its start-up takes after loading, each on its own: fetching
// the screenshot over the bridge, and decoding the PNG into pixels (from a fresh blob, so no
// image cache answers). Answers "fetch decode" in milliseconds.
std::string screenshot_probe(const std::string& label, const capture::CaptureContinuation& c) {
  json args = {{"windowLabel", label}, {"continuation", capture::to_json(c)}};
  return "const t0 = performance.now();"
         " const url = await window.pixmaron.invoke('get_screenshot_data', " +
         args.dump() +
         ");"
         " const t1 = performance.now();"
         " if (typeof url !== 'string') return null;"
         " const bin = atob(url.slice(url.indexOf(',') + 1));"
         " const bytes = new Uint8Array(bin.length);"
         " for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);"
         " const blob = new Blob([bytes], { type: 'image/png' });"
         " const t2 = performance.now();"
         " const bitmap = await createImageBitmap(blob);"
         " const t3 = performance.now();"
         " bitmap.close();"
         " return String(t1 - t0) + ' ' + String(t3 - t2);";
}

// A region capture through the coordinator, as the main page starts one: acquired, then
// moved to capturing.
std::optional<capture::CaptureContinuation> begin_region_capture(
    shell::App& app, Guarded<capture::CaptureCoordinator>& coord) {
  const Uuid req = Uuid::v4();
  auto acquired = capture::acquire_capture(&app, coord, req, capture::CaptureAction::Region);
  if (!acquired) return std::nullopt;
  if (!capture::transition_capture(coord, req, capture::CapturePhase::Capturing))
    return std::nullopt;
  return capture::CaptureContinuation{acquired->lease.request_id, acquired->lease.session_id,
                                      capture::CaptureAction::Region};
}

bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

int run_size(const screenshot::RgbaImage& screen, int width, int height, int runs) {
  test::XvfbServer server;
  if (!server.start(width, height)) {
    std::printf("%d x %d: cannot start Xvfb\n", width, height);
    return 1;
  }
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("GDK_SCALE");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // The screen image, tiled when the display is larger.
  set_root_background(server, width, height, [&](int x, int y) {
    const uint8_t* p =
        &screen.pixels[(size_t(y % screen.height) * screen.width + size_t(x % screen.width)) * 4];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  });

  shell::App* built = bench::build_headless_app("overlay_bench");
  if (!built) return 1;
  shell::App& app = *built;
  app::register_managed_state(app.state());
  app.set_window_event_handler(app::on_window_event);
  app.set_invoke_handler(app::invoke_handler);

  std::vector<double> returned, loaded, painted;
  double warm_up_paint = 0;
  std::vector<double> grab, encode, fetch, decode;
  size_t png_bytes = 0;
  int code = 0;

  std::thread worker;
  auto body = [&] {
    // The hidden main window keeps the shared web process running, as in the real application.
    core::run_on_main_thread(app, [&app] {
      shell::WindowConfig c = core::new_webview_window_builder("main", "index.html");
      c.visible = false;
      (void)app.create_window(c);
    });
    const auto main_loaded = [&] {
      return page_eval(app, "main", "return document.readyState;") == "complete";
    };
    if (!wait_until(main_loaded, 20s)) {
      std::printf("%d x %d: the main page did not load\n", width, height);
      code = 1;
      return;
    }

    auto coord = capture::capture_coordinator_state(&app);
    const std::string label = "region-overlay-0";
    for (int i = 0; i <= runs; ++i) {  // run 0 warms up and is reported apart
      auto started = begin_region_capture(app, *coord);
      if (!started) {
        std::printf("%d x %d: the capture lease was not acquired\n", width, height);
        code = 1;
        return;
      }
      const capture::CaptureContinuation c = *started;
      const double t0 = now_epoch_ms();
      auto shown = windows::show_overlay_window_all_monitors(app, coord, c);
      const double t_ret = now_epoch_ms();
      if (!shown) {
        std::printf("%d x %d: show_overlay_window_all_monitors failed: %s\n", width, height,
                    shown.error().c_str());
        code = 1;
        return;
      }
      std::optional<std::string> stamps;
      wait_until([&] { return (stamps = page_eval(app, label, kPaintProbe)).has_value(); }, 20s);
      if (!stamps) {
        std::printf("%d x %d: the overlay page did not paint\n", width, height);
        code = 1;
        return;
      }
      double t_load = 0, t_paint = 0;
      std::sscanf(stamps->c_str(), "%lf %lf", &t_load, &t_paint);
      if (i == 0) {
        warm_up_paint = t_paint - t0;
      } else {
        returned.push_back(t_ret - t0);
        loaded.push_back(t_load - t0);
        painted.push_back(t_paint - t0);
        if (auto d = page_eval(app, label, screenshot_probe(label, c), 30s)) {
          double f = 0, dec = 0;
          std::sscanf(d->c_str(), "%lf %lf", &f, &dec);
          fetch.push_back(f);
          decode.push_back(dec);
        }
        json data = windows::get_screenshot_data(label, label, c);
        if (data.is_string()) png_bytes = data.get<std::string>().size() * 3 / 4;
      }
      (void)windows::close_overlay_capture(app, *coord, c);
      (void)capture::cancel_capture_session(&app, coord, c.request_id);
      wait_until([&] { return !page_eval(app, label, "return 1;").has_value(); }, 5s);
      std::this_thread::sleep_for(200ms);
    }

    // The grab and the encoding on their own, as the overlay start-up does them.
    for (int i = 0; i < std::max(runs, 5); ++i) {
      auto lib = screenshot::open_x11_grab_library();
      const auto g0 = Clock::now();
      auto ids = lib->list_monitors();
      auto img = lib->grab_monitor(ids->front());
      grab.push_back(ms_since(g0));
      const auto e0 = Clock::now();
      auto b64 = screenshot::encode_png_base64(*img);
      if (b64) (void)screenshot::png_data_url(*b64);
      encode.push_back(ms_since(e0));
    }
  };

  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    worker = std::thread([&] {
      body();
      (void)a.request_exit(0);
    });
  });
  if (worker.joinable()) worker.join();
  if (!res.ok()) {
    std::printf("%d x %d: the event loop failed: %s\n", width, height, res.error().c_str());
    return 1;
  }
  if (code != 0) return 1;

  std::printf("%d x %d, one monitor (median of %d runs after a warm-up run)\n", width, height,
              runs);
  print_row("call -> show_overlay_window_all_monitors returns", returned);
  print_row("call -> overlay page loaded", loaded);
  print_row("call -> overlay page first paint", painted);
  std::printf("  %-50s %.1f ms\n", "warm-up run: call -> first paint", warm_up_paint);
  std::printf("  parts measured on their own:\n");
  print_row("  X11 grab", grab);
  print_row("  PNG encoding + base64", encode);
  print_row("  page: fetching the screenshot over the bridge", fetch);
  print_row("  page: decoding the screenshot", decode);
  std::printf("  %-50s %zu KiB\n", "  PNG size", png_bytes / 1024);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::count_arg(argc, argv, 7);
  auto screen = bench::load_screen(argc, argv);
  if (!screen) return 1;
  int status = 0;
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    // One toolkit display per process: each size gets a child of its own.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      const int code = run_size(*screen, w, h, runs);
      std::fflush(nullptr);
      _exit(code);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFSIGNALED(st)) std::printf("%d x %d: ended by signal %d\n", w, h, WTERMSIG(st));
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
  }
  return status;
}
