/*
 * Turns the overlay window that holds a selection into the host of a markup session. Under the
 * coordinator, registry and label locks it checks that the overlay records all belong to one
 * capture, decodes the screenshot, installs the session and drops the records. With the locks
 * released it closes the other overlays and shows the promoted one on the main thread. The session
 * exists by then, so a failure in the window stage cancels the whole capture.
 */
#include "capture_flow/quick_markup_promotion.hpp"

#include <algorithm>

#include "capture/capture_lifecycle.hpp"
#include "capture/quick_markup.hpp"
#include "common/base64.hpp"
#include "core/command.hpp"
#include "core/main_thread.hpp"
#include "screenshot/image.hpp"
#include "shell/app.hpp"
#include "windows/overlay.hpp"

namespace pixmaron::capture {

namespace {
constexpr std::string_view kPngDataUrl = "data:image/png;base64,";
}

Result<DecodedOverlayPng, std::string> decode_overlay_png_data_url(const std::string& data_url) {
  // The prefix must match exactly, including case; a data URL with another media type or an extra
  // parameter is refused before any decoding.
  if (!data_url.starts_with(kPngDataUrl)) return err("Overlay screenshot is not a PNG data URL");
  auto bytes = base64_decode(std::string_view(data_url).substr(kPngDataUrl.size()));
  if (!bytes)
    return err(
        "Overlay PNG base64 decode failed: invalid base64 (standard alphabet with "
        "padding expected)");
  // Decoding proves that the bytes are a readable PNG and yields the size that later becomes the
  // source bounds. The encoded bytes are what is kept; the pixels are dropped.
  auto image = screenshot::decode_png(*bytes);
  if (!image) return err("Overlay PNG decode failed: " + image.error());
  return DecodedOverlayPng{std::move(*bytes), image->width, image->height};
}

Status finish_overlay_promotion(shell::App& app, const std::string& promoted_label,
                                const std::vector<std::string>& other_labels) {
  // Tested before any window is closed, so a missing target leaves the other overlays as they are.
  auto* promoted = app.window(promoted_label);
  if (!promoted) return err("Promoted overlay window " + promoted_label + " no longer exists");
  for (const auto& label : other_labels) {
    // Labels whose window is already gone are skipped, so an overlay that closed by itself is no
    // error.
    if (label == promoted_label || !app.window(label)) continue;
    if (auto r = core::try_close_window_by_label(app, label); !r) return r;
  }
  // The close may have run window events; look the promoted window up again.
  promoted = app.window(promoted_label);
  if (!promoted) return err("Promoted overlay window " + promoted_label + " no longer exists");
  promoted->show();
  promoted->focus();
  return Ok{};
}

Result<QuickMarkupSessionView, std::string> promote_overlay_to_quick_markup(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const std::string& caller_label, const Uuid& session_id, const std::string& window_label,
    const PixelRect& crop) {
  const std::string caller = caller_label;
  QuickMarkupSession installed;
  std::vector<std::string> other_labels;
  {
    // Lock order: coordinator, overlay registry, overlay labels.
    auto g = lock_capture_coordinator(*coordinator);
    if (!g) return err(g.error().text());
    auto registry = windows::lock_overlay_registry();
    auto labels = windows::lock_overlay_labels();

    // One label comes from the command context and the other from the request; unless they agree,
    // a window could promote the capture of another.
    if (caller != window_label) return err("Only the exact overlay window can promote its capture");
    auto promoted = registry->find(window_label);
    if (promoted == registry->end()) return err("Overlay screenshot data is unavailable");
    const CaptureContinuation cont = promoted->second.continuation;
    if (cont.action != CaptureAction::Markup || cont.session_id != session_id)
      return err("Overlay continuation does not own this Quick Markup session");

    // Equal sizes plus an entry for each label do not prove a match when a label repeats: labels
    // [a, a] and entries {a, b} both count 2 and both lookups find a, yet b is unlisted. The
    // second pass, from entries to labels, catches that.
    bool consistent = registry->size() == labels->size();
    for (size_t i = 0; consistent && i < labels->size(); ++i) {
      auto it = registry->find((*labels)[i]);
      consistent = it != registry->end() && it->second.continuation.request_id == cont.request_id &&
                   it->second.continuation.session_id == session_id &&
                   it->second.continuation.action == CaptureAction::Markup;
    }
    if (consistent) {
      for (const auto& [key, entry] : *registry) {
        if (std::find(labels->begin(), labels->end(), key) == labels->end()) {
          consistent = false;
          break;
        }
      }
    }
    if (!consistent) return err("Overlay registry contains data outside the promoted capture");

    // Decoded ahead of the installation, so a bad screenshot is refused while the lease and the
    // overlay records are still unchanged.
    auto decoded = decode_overlay_png_data_url(windows::entry_screenshot(promoted->second));
    if (!decoded) return err(decoded.error());

    QuickMarkupSessionInput input;
    input.source_png = std::move(decoded->png);
    input.window_label = window_label;
    input.source_bounds = {decoded->width, decoded->height};
    input.crop = crop;
    // This is the turning point: up to here a plain error return is enough, but once the session
    // is installed a later failure has to cancel the capture.
    auto session = install_quick_markup_session(**g, cont, std::move(input));
    if (!session) return err(session.error().text());
    installed = std::move(*session);

    // Collected before the list is cut down below, since the window stage still needs to know
    // which overlays to close.
    for (const auto& label : *labels)
      if (label != window_label) other_labels.push_back(label);
    registry->clear();
    std::erase_if(*labels, [&](const std::string& l) { return l != window_label; });
    if (labels->empty()) labels->push_back(window_label);
    // Released in reverse order at the end of the scope.
    labels.lock.unlock();
    registry.lock.unlock();
  }

  QuickMarkupSessionView view = session_view(installed.session_id, installed);
  windows::cancel_overlay_startup();

  // This error stands if there is no app, so a null app takes the cancelling path below as well.
  Status finished = err(std::string("Main thread operation did not complete"));
  if (app) {
    // The wait starts only after the locks are released. Closing windows can run window events,
    // and a handler that wanted one of those locks would otherwise block the main thread while
    // this call waits for it.
    auto r = core::run_on_main_thread_and_wait<bool>(
        *app, [app, window_label, other_labels]() -> Result<bool, std::string> {
          auto s = finish_overlay_promotion(*app, window_label, other_labels);
          if (!s) return err(s.error());
          return true;
        });
    finished = r.ok() ? Status(Ok{}) : Status(err(r.error()));
  }
  if (finished.ok()) return view;

  // The window error is reported first and a failed cancellation is appended to it, so that
  // neither hides the other.
  auto cancelled = cancel_capture_session(app, coordinator, installed.request_id);
  std::string tail = cancelled.ok() ? "" : "; cleanup failed: " + cancelled.error().text();
  return err("Quick Markup promotion committed but window cleanup failed: " + finished.error() +
             tail);
}

PIXMARON_COMMAND(promote_overlay_to_quick_markup) {
  auto coordinator = capture_coordinator_state(ctx.app);
  if (!coordinator) return err(json("capture coordinator is not registered"));
  auto crop = read_pixel_rect(ctx.record("crop"));
  if (!crop) return err(json(crop.error()));
  auto r = promote_overlay_to_quick_markup(ctx.app, coordinator, ctx.window_label,
                                           ctx.uuid("sessionId"), ctx.text("windowLabel"), *crop);
  if (!r) return err(json(r.error()));
  return to_json(*r);
}

}  // namespace pixmaron::capture
