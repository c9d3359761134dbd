// Prints two figures of the shell under a real X display:
//  - the round trip of a page -> native -> page call (mean and p95 over many calls);
//  - the time from opening a second window to its page's first paint.
// Usage: shell_bench [calls] [windows]   (needs DISPLAY; run under xvfb-run)
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "bench_support.hpp"

using namespace pixmaron;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  shell::App* built = bench::build_headless_app("shell_bench");
  if (!built) return 1;
  shell::App& app = *built;
  Clock::time_point opened;
  std::vector<double> paints;
  int windows_to_open = argc > 2 ? std::atoi(argv[2]) : 10;

  auto open_second = [&](int n) {
    shell::WindowConfig c;
    c.label = "pin-" + std::to_string(n);
    c.url = "pin.html";
    c.width = 300;
    c.height = 200;
    opened = Clock::now();
    auto w = app.create_window(c);
    // Report the first frame after the document is committed: two animation frames in.
    g_signal_connect(w.value()->web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       if (e != WEBKIT_LOAD_COMMITTED) return;
                       webkit_web_view_evaluate_javascript(
                           v,
                           "requestAnimationFrame(() => requestAnimationFrame(() => "
                           "window.pixmaron.invoke('bench_painted')));",
                           -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                     }),
                     nullptr);
  };

  app.set_invoke_handler([&](shell::Invocation& inv) {
    if (inv.command == "bench_ping") {
      inv.responder->resolve(inv.args);
      return true;
    }
    if (inv.command == "bench_result") {
      auto r = inv.args;
      std::printf("page->native->page round trip: mean %.3f ms, p95 %.3f ms over %d calls\n",
                  r.value("mean", 0.0), r.value("p95", 0.0), r.value("calls", 0));
      inv.responder->resolve(nullptr);
      open_second(0);
      return true;
    }
    if (inv.command == "bench_painted") {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
      paints.push_back(ms);
      inv.responder->resolve(nullptr);
      if (static_cast<int>(paints.size()) < windows_to_open) {
        app.window("pin-" + std::to_string(paints.size() - 1))->destroy();
        open_second(static_cast<int>(paints.size()));
      } else {
        std::string each;
        for (double p : paints) each += (each.empty() ? "" : ", ") + std::to_string(std::lround(p));
        double first = paints.front();
        std::sort(paints.begin(), paints.end());
        std::printf("second window open -> first paint: first %.1f ms, median %.1f ms, max %.1f ms over %d windows (%s)\n",
                    first, paints[paints.size() / 2], paints.back(), windows_to_open, each.c_str());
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
                         " await window.pixmaron.invoke('bench_result', {mean, p95: t[Math.floor(n * 0.95)], calls: n}); })();";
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
