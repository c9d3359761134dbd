/*
 * Shows up to five always-on-top image windows, keeping each image in shared state from which it
 * can be read back by window label. Opening one runs in steps: check the image, pick a slot,
 * destroy the oldest window if all slots are taken, record the new pin, then build its window. The
 * state lock is held only for the short steps between, not while waiting for the main thread,
 * because reads and closes on that thread take the same lock. The commands at the end turn these
 * results into JSON.
 */
#include "windows/pin.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/base64.hpp"
#include "core/command.hpp"
#include "core/main_thread.hpp"

namespace pixmaron::windows {

// The main-thread runner and the window helpers of the core floor.
using core::close_window_by_label;
using core::kMainThreadDidNotComplete;
using core::new_webview_window_builder;
using core::run_on_main_thread_and_wait;
using core::set_empty_window_title;
using core::set_min_inner_size;

namespace {
// 20 polls with 50 ms between them give an evicted window about 1000 ms to disappear.
constexpr int kEvictionPolls = 20;
constexpr std::chrono::milliseconds kEvictionPollPause{50};

std::string slot_label(size_t i) { return "pin-" + std::to_string(i); }

// "pin-" and a slot number: the only windows that the pin commands act on.
bool is_pin_label(const std::string& label) {
  // The size check refuses a bare "pin-", which has no digits to test. Any number passes, so
  // "pin-12" is accepted although slots end at pin-4.
  if (label.size() <= 4 || label.compare(0, 4, "pin-") != 0) return false;
  return label.find_first_not_of("0123456789", 4) == std::string::npos;
}

bool holds_label(const PinState& s, const std::string& label) {
  return std::find(s.open_labels.begin(), s.open_labels.end(), label) != s.open_labels.end();
}
}  // namespace

ordered_json to_json(const PinData& d) {
  ordered_json j = ordered_json::object();
  j["image_base64"] = d.image_base64;
  j["width"] = d.width;
  j["height"] = d.height;
  return j;
}

std::shared_ptr<Guarded<PinState>> get_pin_state(shell::App& app) {
  return app.try_state<Guarded<PinState>>();
}

// Replaces an image already stored under the label. It touches only `pins`, so the caller adds the
// label to `open_labels` under the same lock.
void insert_pin_data(PinState& state, const std::string& label, PinData data) {
  state.pins[label] = std::move(data);
}

std::optional<PinData> remove_pin_data(PinState& state, const std::string& label) {
  auto it = state.pins.find(label);
  if (it == state.pins.end()) return std::nullopt;
  PinData d = std::move(it->second);
  state.pins.erase(it);
  return d;
}

// Leaves `pins` alone, so it is paired with remove_pin_data under one lock. A label that is not
// listed changes nothing.
void remove_pin_label(PinState& state, const std::string& label) {
  auto& l = state.open_labels;
  l.erase(std::remove(l.begin(), l.end(), label), l.end());
}

std::pair<double, double> pin_window_size(uint32_t width, uint32_t height, double scale) {
  // Written as a negation so that NaN falls back to 1.0 as well as zero and negative scales.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  // A zero side counts as one pixel, which keeps the division for the 800 limit below finite.
  const double w = std::max<double>(width, 1) / scale, h = std::max<double>(height, 1) / scale;
  // Shrinks but never enlarges: 1600 x 900 at scale 2 is 800 x 450 and stays so, while 1600 x 400
  // at scale 1 is halved to 800 x 200. The minimums then apply to each side alone, so 3000 x 300
  // at scale 1 becomes 800 x 80 and is raised to 800 x 120, no longer in the image's proportions.
  const double s = std::min(800.0 / w, 1.0);
  // std::round takes halves away from zero.
  return {std::max(std::round(w * s), kPinMinWidth), std::max(std::round(h * s), kPinMinHeight)};
}

shell::WindowConfig pin_window_config(const std::string& label, uint32_t width, uint32_t height,
                                      size_t open, double scale) {
  shell::WindowConfig b = new_webview_window_builder(label, "pin.html?label=" + label);
  set_empty_window_title(b);
  const auto [w, h] = pin_window_size(width, height, scale);
  b.width = w;
  b.height = h;
  set_min_inner_size(b, kPinMinWidth, kPinMinHeight);
  // Pins cascade down and to the right: the first opens at 80, and one opened beside four others
  // at 200.
  const double at = 80.0 + 30.0 * static_cast<double>(open);
  b.x = at;
  b.y = at;
  b.resizable = true;
  b.decorations = false;
  b.transparent = true;
  b.always_on_top = true;
  b.focus = false;
  b.skip_taskbar = true;
  return b;
}

Result<std::string, std::string> show_pin_window(shell::App& app, Guarded<PinState>& state,
                                                 std::string image_base64, uint32_t width,
                                                 uint32_t height) {
  // The pin page shows the image as it is stored: an image that cannot be decoded is refused
  // before any slot is taken or any pin is evicted.
  if (image_base64.empty()) return err(std::string("Base64 decode failed: the image is empty"));
  // Decoding serves only as a check; the text itself is what gets stored.
  if (!base64_decode(image_base64))
    return err("Base64 decode failed: " + describe_base64_fault(image_base64));
  // Claim a slot; it is entered only at the commit below.
  std::string claimed;
  std::optional<std::pair<std::string, PinData>> evicted;
  {
    auto g = state.lock();
    if (g.poisoned()) return err(std::string(kPoisonedPinLock));
    if (g->open_labels.size() >= kPinSlots) {
      // New labels are appended, so the front is the oldest pin.
      std::string oldest = g->open_labels.front();
      g->open_labels.erase(g->open_labels.begin());
      PinData data = remove_pin_data(*g, oldest).value_or(PinData{});
      evicted.emplace(std::move(oldest), std::move(data));
    }
    // Takes the lowest free number: with pin-0 and pin-2 open, that is pin-1. After an eviction
    // from five distinct slots it is the evicted pin's own label.
    for (size_t i = 0; i < kPinSlots && claimed.empty(); ++i)
      if (!holds_label(*g, slot_label(i))) claimed = slot_label(i);
    if (claimed.empty()) return err(std::string("No pin window slot available"));
  }

  // The evicted pin's window must be gone before its label is reused.
  if (evicted) {
    const std::string old = evicted->first;
    std::optional<std::string> failure;
    auto exists = [&app, &old]() {
      auto r = run_on_main_thread_and_wait<bool>(
          app, [&app, &old]() -> Result<bool, std::string> { return app.window(old) != nullptr; });
      return !r.ok() || *r;  // a look that cannot run counts as "still there"
    };
    auto destroyed =
        run_on_main_thread_and_wait<bool>(app, [&app, &old]() -> Result<bool, std::string> {
          close_window_by_label(app, old);
          return true;
        });
    // A run that did not complete is no proof that the window survived, so that error goes on to
    // the polling below; any other error fails at once.
    if (!destroyed && destroyed.error() != kMainThreadDidNotComplete) {
      failure = destroyed.error();
    } else if (exists()) {
      bool gone = false;
      for (int i = 0; i < kEvictionPolls && !gone; ++i) {
        std::this_thread::sleep_for(kEvictionPollPause);
        gone = !exists();
      }
      if (!gone && exists())
        failure = "Pin window " + old + " still exists after " +
                  std::to_string(kEvictionPolls * kEvictionPollPause.count()) + "ms";
    }
    if (failure) {
      // The old pin goes back to the front with its image, so it is again the next to be evicted.
      auto g = state.lock();
      if (!g.poisoned()) {
        if (!holds_label(*g, old)) g->open_labels.insert(g->open_labels.begin(), old);
        g->pins[old] = std::move(evicted->second);
      }
      return err(std::move(*failure));
    }
  }

  size_t open = 0;
  {
    auto g = state.lock();
    if (g.poisoned()) return err(std::string(kPoisonedPinLock));
    // The lock was free since the slot was picked, so another call may have taken the same label;
    // the later one fails here instead of overwriting its image.
    if (holds_label(*g, claimed)) return err("Pin slot " + claimed + " was claimed concurrently");
    insert_pin_data(*g, claimed, PinData{std::move(image_base64), width, height});
    // Read before the label is added, so the new pin does not count itself in the cascade.
    open = g->open_labels.size();
    g->open_labels.push_back(claimed);
  }

  auto built = run_on_main_thread_and_wait<bool>(app, [&]() -> Result<bool, std::string> {
        // The pin shows its image at the scale of the monitor it opens on.
        shell::WindowConfig config = pin_window_config(claimed, width, height, open);
        // The first config uses scale 1 only to learn the position, which does not depend on
        // scale. That point selects the monitor, and the config is rebuilt with its scale; without
        // a display or monitor the first one stands.
        if (GdkDisplay* display = gdk_display_get_default()) {
          if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, int(*config.x),
                                                               int(*config.y)))
            config = pin_window_config(claimed, width, height, open,
                                       gdk_monitor_get_scale_factor(m));
        }
        auto w = app.create_window(config);
        if (!w) return err(w.error());
        // Sticking asks the window manager to keep the pin visible on every workspace.
        if (GtkWindow* gw = (*w)->gtk_window()) gtk_window_stick(gw);
        return true;
      });
  // Image and label were stored before the build, so a failed build takes both out again and frees
  // the slot.
  if (!built) {
    auto g = state.lock();
    if (!g.poisoned()) {
      (void)remove_pin_data(*g, claimed);
      remove_pin_label(*g, claimed);
    }
    return err(built.error());
  }
  return claimed;
}

// Returns a copy and leaves the image stored, so it can be read repeatedly. A poisoned lock looks
// the same as an unknown label.
std::optional<PinData> get_pin_data(Guarded<PinState>& state, const std::string& label) {
  auto g = state.lock();
  if (g.poisoned()) return std::nullopt;
  auto it = g->pins.find(label);
  if (it == g->pins.end()) return std::nullopt;
  return it->second;
}

// The label check comes first, so other windows cannot be closed this way. Closing a pin that is
// already gone still succeeds.
Status close_pin_window(shell::App& app, Guarded<PinState>& state, const std::string& label) {
  if (!is_pin_label(label)) return err("Window " + label + " is not a pin window");
  {
    auto g = state.lock();
    if (g.poisoned()) return err(std::string(kPoisonedPinLock));
    (void)remove_pin_data(*g, label);
    remove_pin_label(*g, label);
  }
  if (app.window(label)) {
    // A close request, as the page's own close; not waited for.
    (void)app.post([&app, label] {
      // Looked up again because the window may have gone before this task runs.
      if (auto* w = app.window(label)) w->request_close();
    });
  }
  return Ok{};
}

Status close_all_pin_windows(shell::App& app, Guarded<PinState>& state) {
  std::vector<std::string> labels;
  {
    auto g = state.lock();
    if (g.poisoned()) return err(std::string(kPoisonedPinLock));
    labels = std::move(g->open_labels);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    g->open_labels.clear();
    g->pins.clear();
  }
  // Closed at once rather than posted: on the final exit the loop runs no further tasks.
  for (const auto& label : labels) {
    if (auto* w = app.window(label)) w->request_close();
  }
  return Ok{};
}

// ---- commands ----

namespace {
// Null covers both a missing application and unregistered state, so a command that gets past its
// null check may dereference `ctx.app`.
std::shared_ptr<Guarded<PinState>> pin_state_of(core::CommandContext& ctx) {
  return ctx.app ? get_pin_state(*ctx.app) : nullptr;
}
core::CommandResult no_state() { return err(json("Failed to find pin state: not registered")); }
}  // namespace

PIXMARON_COMMAND(show_pin_window) {
  auto state = pin_state_of(ctx);
  if (!state) return no_state();
  auto r = show_pin_window(*ctx.app, *state, ctx.text("imageBase64"), ctx.u32("width"),
                           ctx.u32("height"));
  if (!r) return err(json(r.error()));
  return json(*r);
}

// Missing state or an unknown label answers null here, where the other pin commands report missing
// state as an error.
PIXMARON_COMMAND(get_pin_data) {
  auto state = pin_state_of(ctx);
  if (!state) return json(nullptr);
  auto d = get_pin_data(*state, ctx.text("label"));
  if (!d) return json(nullptr);
  ordered_json j = ordered_json::object();
  j["image_base64"] = std::move(d->image_base64);
  j["width"] = d->width;
  j["height"] = d->height;
  return j;
}

PIXMARON_COMMAND(close_pin_window) {
  auto state = pin_state_of(ctx);
  if (!state) return no_state();
  auto r = close_pin_window(*ctx.app, *state, ctx.text("label"));
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

PIXMARON_COMMAND(close_all_pins) {
  auto state = pin_state_of(ctx);
  if (!state) return no_state();
  auto r = close_all_pin_windows(*ctx.app, *state);
  if (!r) return err(json(r.error()));
  return json(nullptr);
}

}  // namespace pixmaron::windows
