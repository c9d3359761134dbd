/*
 * Copies images to the clipboard, reads them back for a paste, and prepares the helper registry
 * for an application restart. An ordinary copy claims the registry's single active slot under its
 * lock, runs the helper on the blocking pool and waits for the outcome. A copy that needs an
 * acknowledged owner bypasses the registry and makes the application itself the selection's owner.
 * A restart moves the registry from Open to RestartSweep to RestartPending, and copies are refused
 * with a shutdown error in the last two phases. The page commands at the end unpack arguments and
 * pass on JSON results or serialized errors.
 */
#include "clipboard/clipboard_commands.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "clipboard/clipboard_backend.hpp"
#include "clipboard/clipboard_read.hpp"
#include "clipboard/helper_cleanup.hpp"
#include "common/base64.hpp"
#include "core/command.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::clipboard {

namespace {
// Runs `fn` on the blocking pool and waits for it. A task that throws, or that the pool drops
// unrun, yields no value.
template <class T, class Fn>
std::optional<T> run_blocking(Fn fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  try {
    // An exception from `fn` is stored in the promise and rethrown by future.get() below, where it
    // becomes nullopt. It never unwinds into the pool's thread, and callers need no try block of
    // their own.
    shell::spawn_blocking([promise, fn = std::move(fn)]() mutable {
      try {
        promise->set_value(fn());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
  } catch (...) {
    return std::nullopt;
  }
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}
// A copy that must end with a confirmed, lasting owner: the running application takes the
// selection itself (no helper process), so the image stays after the window that asked for it
// has closed. Without an X display there is no such owner: "unsupported".
ClipboardOutcome copy_with_in_process_owner(const std::string& base64, const Uuid& operation_id) {
  if (!in_process_owner_available())
    return err(make_clipboard_error(Category::Unsupported, operation_id));
  // The reported duration covers decoding as well as taking the selection.
  auto started = std::chrono::steady_clock::now();
  auto png = base64_decode(base64);
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length is tested before the comparison, which reads eight bytes. Checking the signature
  // here also means that a payload that is no PNG is turned away as invalid before the selection
  // is touched.
  if (!png || png->size() < 8 || !std::equal(kPngSignature, kPngSignature + 8, png->begin()))
    return err(make_clipboard_error(Category::InvalidPayload, operation_id));
  if (!own_png_in_process(std::move(*png)))
    return err(make_clipboard_error(Category::NativeFailure, operation_id));
  ClipboardCopyResult result;
  result.operation_id = operation_id;
  result.duration_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
  return result;
}
}  // namespace

// Blocks the calling thread until the copy has an outcome. Errors raised before admission on the
// helper path (internal, shutdown, busy) carry no operation id; those after it carry the caller's.
ClipboardOutcome copy_image_via_helper(shell::App* app, CopyImage image, const Uuid& operation_id,
                                       bool require_acknowledged_owner) {
  if (require_acknowledged_owner) {
    if (auto* base64 = std::get_if<std::string>(&image))
      return copy_with_in_process_owner(*base64, operation_id);
    // The shared path takes base64 text and decodes it again, so raw PNG bytes are encoded first.
    return copy_with_in_process_owner(base64_encode(std::get<std::vector<uint8_t>>(image)),
                                      operation_id);
  }
  cleanup_owned_payloads(std::nullopt);
  RecordPtr record;
  {
    // The phase check, the busy check and the registration below share one lock. If they were
    // split, two copies could both find the slot free and both register.
    auto g = lock_helper_registry();
    if (g.poisoned()) return err(make_clipboard_error(Category::Internal, std::nullopt));
    if (g->registry_phase != HelperRegistryPhase::Open)
      return err(make_clipboard_error(Category::Shutdown, std::nullopt));
    if (g->active_operation) {
      // An operation whose run has ended but that is still registered (left for a sweep) is
      // swept once here, so that it cannot keep every later copy out until a restart.
      RecordPtr stale;
      auto it = g->helpers.find(*g->active_operation);
      // The shared pointer keeps the record alive once the lock is released, even if the map entry
      // is erased meanwhile. The id is copied for the same reason, as it lives in the guarded
      // registry.
      if (it != g->helpers.end()) stale = it->second;
      Uuid stale_id = *g->active_operation;
      g.unlock();
      // Busy unless the record still exists, its run has finished and the sweep succeeded. A copy
      // that is really running therefore keeps its slot.
      if (!stale || !is_helper_finished(*stale) || !sweep_clipboard_operation(stale_id))
        return err(make_clipboard_error(Category::Busy, std::nullopt));
      // The lock was released for the sweep, so another copy or a restart may have got in.
      // Starting over repeats each check instead of assuming that the slot is now free.
      return copy_image_via_helper(app, std::move(image), operation_id, false);
    }
    record = std::make_shared<ClipboardHelperRecord>(operation_id);
    g->active_operation = operation_id;
    g->helpers[operation_id] = record;
  }

  // The record is shared between the registry, this task and the code below, so it outlives
  // whichever lets go first.
  auto outcome = run_blocking<ClipboardOutcome>([app, image = std::move(image), record]() mutable {
    return run_clipboard_helper_operation(app, std::move(image), record, false);
  });
  if (outcome) return std::move(*outcome);

  // The run ended without an answer.
  record->shutdown_requested.store(true);
  bool poisoned, started;
  {
    // `run_started` is copied out under the record's own lock, which is released again before the
    // record is examined and finalized below.
    auto g = record->run_state.lock();
    poisoned = g.poisoned();
    started = g->run_started;
  }
  // A run that started and has not finished may still be using its payload, so the record is left
  // as it is and only an error is returned. Marking it finished here would let a later copy sweep
  // it.
  if (poisoned || (started && !is_helper_finished(*record)))
    return err(make_clipboard_error(Category::Internal, operation_id));
  mark_helper_finished(*record);
  // The run never started or has already ended, so the payload can be finalized here. A category
  // returned by that step becomes the error; without one it is Internal.
  auto c = finalize_helper_payload(*record).value_or(Category::Internal);
  return err(make_clipboard_error(c, operation_id));
}

Result<ordered_json, ordered_json> copy_image_to_clipboard(
    shell::App* app, std::string base64, std::optional<bool> require_acknowledged_owner,
    std::optional<std::string> operation_id) {
  Uuid id;
  if (!operation_id) {
    id = Uuid::v4();
  } else {
    // Text that does not parse is refused rather than replaced by a fresh id, since the caller
    // could not stop the operation under the id it knows. The error carries no id for want of a
    // valid one.
    auto parsed = Uuid::parse(*operation_id);
    if (!parsed)
      return err(serialize_clipboard_error(
          make_clipboard_error(Category::InvalidOperationId, std::nullopt)));
    id = *parsed;
  }
  auto outcome =
      copy_image_via_helper(app, std::move(base64), id, require_acknowledged_owner.value_or(false));
  if (!outcome) return err(serialize_clipboard_error(outcome.error()));
  return serialize_copy_result(*outcome);
}

Result<ordered_json, ordered_json> copy_png_to_clipboard(shell::App* app,
                                                         std::vector<uint8_t> png) {
  auto outcome = copy_image_via_helper(app, std::move(png), Uuid::v4(), false);
  if (!outcome) return err(serialize_clipboard_error(outcome.error()));
  return serialize_copy_result(*outcome);
}

// Only raises the record's stop flag and returns; it does not wait for the run to end. An unknown
// id and a poisoned registry both answer Internal, as does the id of an acknowledged-owner copy,
// which gets no record here.
Result<ordered_json, ordered_json> stop_clipboard_operation(const std::string& operation_id) {
  auto id = Uuid::parse(operation_id);
  if (!id)
    return err(serialize_clipboard_error(
        make_clipboard_error(Category::InvalidOperationId, std::nullopt)));
  RecordPtr record;
  {
    auto g = lock_helper_registry();
    if (!g.poisoned()) {
      auto it = g->helpers.find(*id);
      if (it != g->helpers.end()) record = it->second;
    }
  }
  if (!record) return err(serialize_clipboard_error(make_clipboard_error(Category::Internal, *id)));
  record->shutdown_requested.store(true);
  return json(nullptr);
}

ordered_json clipboard_image_capability(std::optional<bool> require_acknowledged_owner) {
  ordered_json j = ordered_json::object();
  // Only an explicit false asks about best-effort delivery. An absent value is answered like true,
  // for the persistent owner, whereas copy_image_to_clipboard treats an absent flag as false.
  if (require_acknowledged_owner == false) {
    j["supported"] = true;
    j["ownership"] = "bestEffort";
    j["reason"] = "legacyClipboardHandoff";
  } else if (in_process_owner_available()) {
    j["supported"] = true;
    j["ownership"] = "persistentOwner";
    j["reason"] = "applicationSelectionOwner";
  } else {
    j["supported"] = false;
    j["ownership"] = "persistentOwner";
    j["reason"] = "persistentOwnerUnproven";
  }
  return j;
}

Result<ordered_json, ordered_json> request_restart(shell::App* app) {
  auto fail = [](Category c) {
    return err(serialize_clipboard_error(make_clipboard_error(c, std::nullopt)));
  };
  uint64_t token;
  {
    // Leaving Open under the lock shuts out new copies before the sweep begins, and makes a second
    // restart request fail here. The token ties the phase to this request; the UINT64_MAX test
    // keeps the counter from wrapping round to a used value.
    auto g = lock_helper_registry();
    if (g.poisoned() || g->registry_phase != HelperRegistryPhase::Open ||
        g->next_restart_token == UINT64_MAX)
      return fail(Category::Shutdown);
    token = g->next_restart_token++;
    g->registry_phase = HelperRegistryPhase::RestartSweep;
    g->restart_token = token;
  }
  auto settled = run_blocking<bool>([token] { return sweep_clipboard_helpers_for_restart(token); });
  // The sweep gave no answer. The registry is reopened only if the phase and token are still this
  // request's and no helper is left; otherwise copies stay shut out.
  if (!settled) {
    auto g = lock_helper_registry();
    if (!g.poisoned() && g->registry_phase == HelperRegistryPhase::RestartSweep &&
        g->restart_token == token && g->helpers.empty())
      g->registry_phase = HelperRegistryPhase::Open;
    return fail(Category::Internal);
  }
  if (!*settled) return fail(Category::Shutdown);
  // The lock was not held during the sweep, so phase, token and an empty helper map are confirmed
  // again before the restart is committed.
  auto g = lock_helper_registry();
  if (g.poisoned() || g->registry_phase != HelperRegistryPhase::RestartSweep ||
      g->restart_token != token || !g->helpers.empty())
    return fail(Category::Shutdown);
  g->registry_phase = HelperRegistryPhase::RestartPending;
  if (app) (void)app->request_restart();
  return json(nullptr);
}

}  // namespace pixmaron::clipboard

PIXMARON_COMMAND(copy_image_to_clipboard) {
  return pixmaron::clipboard::copy_image_to_clipboard(ctx.app, ctx.text("base64Data"),
                                                      ctx.opt_bool("requireAcknowledgedOwner"),
                                                      ctx.opt_text("operationId"));
}

PIXMARON_COMMAND(stop_clipboard_operation) {
  return pixmaron::clipboard::stop_clipboard_operation(ctx.text("operationId"));
}

PIXMARON_COMMAND(clipboard_image_capability) {
  return pixmaron::clipboard::clipboard_image_capability(ctx.opt_bool("requireAcknowledgedOwner"));
}

PIXMARON_COMMAND(request_restart) { return pixmaron::clipboard::request_restart(ctx.app); }

// The image another program put on the clipboard, for a paste: null when the clipboard holds no
// image, else {mime, base64}; a clipboard that cannot be read fails with the reason.
PIXMARON_COMMAND(read_clipboard_image) {
  auto read = pixmaron::clipboard::read_clipboard_image();
  using Kind = pixmaron::clipboard::ClipboardImage::Kind;
  // Unavailable is an error with the reason as its text, while a clipboard without an image is a
  // successful null, so the page can tell the two apart.
  if (read.kind == Kind::Unavailable) return pixmaron::err(pixmaron::ordered_json(read.detail));
  if (read.kind == Kind::NoImage) return pixmaron::ordered_json(nullptr);
  pixmaron::ordered_json out;
  out["mime"] = read.mime;
  out["base64"] = pixmaron::base64_encode(read.bytes);
  return out;
}
