// Times `save_file` of a large byte array from a page in the real webview, through the bridge
// and the dispatcher to the file: the page's call until its answer, and the native process's
// extra memory over that call (peak resident size minus the resident size before it). The call
// starts once the main page has had a few seconds to finish its own start, as a user's save does;
// each run is the first save of its process. The load average is printed beside the figures.
//
//   cmake --build build --target benchmarks
//   xvfb-run -a build/save_file_bench [MiB]     (default 50, the largest file save_file writes)
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/dispatcher.hpp"
#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "bench_support.hpp"

using namespace pixmaron;

namespace {

// VmRSS or VmHWM of this process in MiB.
double status_mib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
  return -1;
}

// The 1-, 5- and 15-minute load averages.
std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 50;
  const std::string path = "/tmp/pixmaron-save-bench-" + std::to_string(getpid()) + ".bin";
  shell::App* built = bench::build_headless_app("save_file_bench");
  if (!built) return 1;
  shell::App& app = *built;
  double rss_before = 0;
  int status = 1;
  app.set_invoke_handler([&](shell::Invocation& inv) {
    if (inv.command == "bench_start") {
      // Peak resident size counts from here.
      std::ofstream("/proc/self/clear_refs") << "5";
      rss_before = status_mib("VmRSS:");
      inv.responder->resolve(nullptr);
      return true;
    }
    if (inv.command == "bench_result") {
      const double peak = status_mib("VmHWM:");
      std::ifstream f(path, std::ios::binary | std::ios::ate);
      const long long size = f ? static_cast<long long>(f.tellg()) : -1;
      std::printf("save_file of %d MiB from a page: %.0f ms until the answer, %.0f MiB extra "
                  "memory in the native process (peak %.0f MiB, before %.0f MiB); file %lld "
                  "bytes, %s; load %s\n",
                  mib, inv.args.value("ms", 0.0), peak - rss_before, peak, rss_before, size,
                  inv.args.value("answer", std::string("?")).c_str(), load_average().c_str());
      status = size == static_cast<long long>(mib) * 1048576 ? 0 : 1;
      inv.responder->resolve(nullptr);
      std::remove(path.c_str());
      (void)app.request_exit(status);
      return true;
    }
    return app::invoke_handler(inv);
  });

  auto res = app.run([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEventKind::Ready) return;
    shell::WindowConfig c;
    c.label = "main";
    c.url = "index.html";
    auto w = a.create_window(c);
    auto* script = new std::string(
        "(async () => { const data = new Uint8Array(" + std::to_string(mib) +
        " * 1048576); for (let i = 0; i < data.length; i += 4096) data[i] = i >> 12;"
        " await new Promise((r) => setTimeout(r, 4000));"
        " await window.pixmaron.invoke('bench_start', {});"
        " const t = performance.now(); let answer;"
        " try { answer = 'saved ' + await window.pixmaron.invoke('save_file', {path: " +
        json(path).dump() +
        ", data}); } catch (e) { answer = 'failed: ' + JSON.stringify(e); }"
        " await window.pixmaron.invoke('bench_result', {ms: performance.now() - t, answer}); })();");
    g_signal_connect(w.value()->web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       webkit_web_view_evaluate_javascript(v, static_cast<std::string*>(d)->c_str(),
                                                           -1, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr);
                     }),
                     script);
  });
  return res.ok() ? *res : 1;
}
