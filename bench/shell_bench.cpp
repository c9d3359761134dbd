// Prints figures of the shell under a real X display:
//  - the round trip of a page -> native -> page call (mean and p95 over many calls);
//  - a long base64 answer (8 and 36 MB, a screenshot's size) until the page holds its bytes, as
//    text decoded in the page and as bytes through the program's extension in the web process;
//  - the time from opening a window to its page's first paint on the screen, for a window opened
//    shown and for one opened hidden and shown at once (as the thumbnail and the popups are),
//    with every window's figure, so that an outlier shows.
// Usage: shell_bench [calls] [windows]   (needs DISPLAY; run under xvfb-run)
// SHELL_BENCH_TRACE=1 prints each window's stages (load started, committed and finished, map,
// first draw of the view, first paint) in milliseconds after its opening.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "bench_support.hpp"

using namespace pixmaron;
using Clock = std::chrono::steady_clock;

namespace {

Clock::time_point g_opened;
// The end of the first draw of the current window's view: its page is on the screen no earlier.
std::optional<Clock::time_point> g_drawn;
const bool g_trace = std::getenv("SHELL_BENCH_TRACE") != nullptr;

double since_open(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - g_opened).count();
}

void stage(const char* what) {
  if (g_trace) std::fprintf(stderr, "  %7.1f ms %s\n", since_open(Clock::now()), what);
}

void on_load(WebKitWebView* v, WebKitLoadEvent e, gpointer) {
  static const char* const names[] = {"load started", "load redirected", "load committed",
                                      "load finished"};
  stage(names[e]);
  if (e != WEBKIT_LOAD_COMMITTED) return;
  // The first frame after the document is committed: two animation frames in.
  webkit_web_view_evaluate_javascript(
      v, "requestAnimationFrame(() => requestAnimationFrame(() => window.pixmaron.invoke('bench_painted')));",
      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  stage("mapped");
  return FALSE;
}

gboolean on_draw_done(GtkWidget*, cairo_t*, gpointer) {
  if (!g_drawn) {
    g_drawn = Clock::now();
    stage("first draw of the view done");
  }
  return FALSE;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  f >> a >> b >> c;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

struct Road {
  const char* name;
  bool hidden_then_shown;
  std::vector<double> paints;
};

void report(const Road& road) {
  std::vector<double> p = road.paints;
  std::string each;
  for (double x : p) each += (each.empty() ? "" : ", ") + std::to_string(std::lround(x));
  const double first = p.front();
  std::sort(p.begin(), p.end());
  std::printf("%s -> first paint: first %.1f ms, median %.1f ms, max %.1f ms over %zu windows (%s)\n",
              road.name, first, p[p.size() / 2], p.back(), p.size(), each.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  const int windows_per_road = argc > 2 ? std::atoi(argv[2]) : 10;
  shell::App* built = bench::build_headless_app("shell_bench");
  if (!built) return 1;
  shell::App& app = *built;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("load average before: %s\n", load_average().c_str());
  // The roads take turns, window by window, so that a slower stretch of the machine hits both.
  std::vector<Road> roads = {{"second window open", false, {}},
                             {"hidden window shown at once", true, {}}};
  int opened = 0;

  auto open_window = [&](int n) {
    Road& road = roads[n % roads.size()];
    shell::WindowConfig c;
    c.label = "pin-" + std::to_string(n);
    c.url = "pin.html";
    c.width = 300;
    c.height = 200;
    c.visible = !road.hidden_then_shown;
    g_drawn.reset();
    g_opened = Clock::now();
    if (g_trace) std::fprintf(stderr, "window %d (%s)\n", n, road.name);
    auto w = app.create_window(c);
    if (road.hidden_then_shown) w.value()->show();
    stage("opened");
    WebKitWebView* view = w.value()->web_view();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw_done), nullptr);
    g_signal_connect(w.value()->gtk_window(), "map-event", G_CALLBACK(on_map), nullptr);
  };

  // Long answers: a base64 data URL of `mb` megabytes of text, as a screenshot's (a 3840 x 2160
  // screen of noise makes 36 MB), made once per size.
  std::map<int, std::string> long_answers;
  app.set_invoke_handler([&](shell::Invocation& inv) {
    if (inv.command == "bench_ping") {
      inv.responder->resolve(inv.args);
      return true;
    }
    if (inv.command == "bench_long") {
      const int mb = inv.args.value("mb", 1);
      std::string& text = long_answers[mb];
      if (text.empty()) {
        std::string raw(static_cast<size_t>(mb) * 750000, '\0');
        uint32_t v = 12345;
        for (auto& c : raw) c = static_cast<char>((v = v * 1103515245u + 12345u) >> 24);
        gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
        text = std::string("data:image/png;base64,") + b64;
        g_free(b64);
      }
      inv.responder->resolve(text);
      return true;
    }
    if (inv.command == "bench_result") {
      auto r = inv.args;
      if (r.contains("error")) std::printf("the page's script failed: %s\n", r.value("error", "").c_str());
      std::printf("page->native->page round trip: mean %.3f ms, p95 %.3f ms over %d calls\n",
                  r.value("mean", 0.0), r.value("p95", 0.0), r.value("calls", 0));
      const nlohmann::json long_answers = r.value("long", nlohmann::json::object());
      for (const auto& [name, ms] : long_answers.items())
        std::printf("long answer %s: median %s ms (runs %s)\n", name.c_str(),
                    ms.value("median", std::string()).c_str(), ms.value("runs", std::string()).c_str());
      inv.responder->resolve(nullptr);
      open_window(opened);
      return true;
    }
    if (inv.command == "bench_painted") {
      const auto now = Clock::now();
      stage("painted (two animation frames after the commit)");
      // A page can run its animation frames before its window is drawn: the later one counts.
      const double ms = since_open(g_drawn ? std::max(now, *g_drawn) : now);
      roads[opened % roads.size()].paints.push_back(ms);
      inv.responder->resolve(nullptr);
      app.window("pin-" + std::to_string(opened))->destroy();
      if (++opened < windows_per_road * static_cast<int>(roads.size())) {
        open_window(opened);
      } else {
        for (const auto& road : roads) report(road);
        std::printf("load average after: %s\n", load_average().c_str());
        (void)app.request_exit(0);
      }
      return true;
    }
    return false;
  });

  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    shell::WindowConfig c;
    c.label = "main";
    c.url = "index.html";
    auto w = a.create_window(c);
    std::string script = "(async () => { const n = " + std::to_string(calls) +
                         "; const t = []; for (let i = 0; i < 20; i++) await window.pixmaron.invoke('bench_ping', {i});"
                         " for (let i = 0; i < n; i++) { const s = performance.now();"
                         " await window.pixmaron.invoke('bench_ping', {i}); t.push(performance.now() - s); }"
                         " t.sort((a, b) => a - b); const mean = t.reduce((a, b) => a + b, 0) / n;"
                         // A long answer until the page holds its bytes: as text decoded in the
                         // page, and as bytes through the extension; the two take turns.
                         " const long = {}; for (const mb of [8, 36]) { const runs = { text: [], bytes: [] };"
                         "  for (let r = 0; r < 5; r++) for (const road of ['text', 'bytes']) { const s = performance.now();"
                         "   const v = road === 'text' ? await window.pixmaron.invoke('bench_long', {mb}) : await window.pixmaron.invokeBytes('bench_long', {mb});"
                         "   const u = typeof v === 'string' ? Uint8Array.fromBase64(v.slice(v.indexOf(',') + 1)) : v;"
                         "   if (!u.length) throw new Error('empty'); runs[road].push(Math.round(performance.now() - s)); }"
                         "  for (const road of ['text', 'bytes']) { const t = [...runs[road]].sort((a, b) => a - b);"
                         "   long[`${mb} MB of base64 as ${road}`] = { median: String(t[2]), runs: runs[road].join(', ') }; } }"
                         " await window.pixmaron.invoke('bench_result', {mean, p95: t[Math.floor(n * 0.95)], calls: n, long}); })().catch((e) => window.pixmaron.invoke('bench_result', {error: String(e)}));";
    auto* copy = new std::string(script);
    g_signal_connect(w.value()->web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       webkit_web_view_evaluate_javascript(v, static_cast<std::string*>(d)->c_str(), -1,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr);
                     }),
                     copy);
  });
  return res.ok() ? *res : 1;
}
