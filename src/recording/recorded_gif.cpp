/*
 * Holds one GIF data URL in a process-wide slot under a mutex, tagged with the recording it
 * belongs to. Keeping a new one replaces the old, releasing empties the slot, and saving takes a
 * shared reference under the lock, then decodes and writes without it, so a slow disk does not
 * block the other calls.
 */
#include "recording/recorded_gif.hpp"

#include <mutex>
#include <string_view>

#include "common/base64.hpp"
#include "core/command.hpp"
#include "core/file_ops.hpp"
#include "recording/gif_encoder.hpp"

namespace pixmaron::recording {

namespace {

struct Kept {
  std::mutex mu;
  Uuid recording;
  std::shared_ptr<const std::string> data_url;
};

// Allocated once and not deleted, so the mutex and slot stay valid for threads still running while
// the process exits.
Kept& kept() {
  static auto* k = new Kept();
  return *k;
}

std::shared_ptr<const std::string> kept_for(const Uuid& recording) {
  auto& k = kept();
  std::lock_guard lk(k.mu);
  if (!k.data_url || !(k.recording == recording)) return nullptr;
  return k.data_url;
}

}  // namespace

void keep_recorded_gif(const Uuid& recording, std::shared_ptr<const std::string> data_url) {
  std::shared_ptr<const std::string> old;  // freed after the lock is released
  auto& k = kept();
  std::lock_guard lk(k.mu);
  old = std::move(k.data_url);
  k.recording = recording;
  k.data_url = std::move(data_url);
}

void release_recorded_gif(const Uuid& recording) {
  // Declared before the lock guard and therefore destroyed after it, so a large text is freed with
  // the mutex already open.
  std::shared_ptr<const std::string> old;
  auto& k = kept();
  std::lock_guard lk(k.mu);
  if (!recording.is_nil() && !(k.recording == recording)) return;
  old = std::move(k.data_url);
  k.recording = Uuid();
}

Result<std::string> save_recorded_gif(const Uuid& recording, const std::string& path,
                                      bool overwrite) {
  auto url = kept_for(recording);
  if (!url) return err(std::string(kRecordedGifGone));
  const std::string_view prefix = kGifDataUrlPrefix;
  const std::string_view text = *url;
  if (!text.starts_with(prefix)) return err(std::string(kRecordedGifGone));
  auto bytes = base64_decode(text.substr(prefix.size()));
  if (!bytes) return err(std::string(kRecordedGifGone));
  // The decoded bytes are independent of the text, so this reference is dropped before the write;
  // `text` must not be read from here on.
  url.reset();
  auto saved = core::write_user_file(path, *bytes, overwrite);
  if (!saved.ok()) return err(saved.error());
  return std::move(*saved);
}

PIXMARON_COMMAND(save_recorded_gif) {
  auto saved = save_recorded_gif(ctx.uuid("recordingId"), ctx.text("path"),
                                 ctx.opt_bool("overwrite").value_or(true));
  if (!saved.ok()) return err(json(saved.error()));
  return json(*saved);
}

PIXMARON_COMMAND(release_recorded_gif) {
  release_recorded_gif(ctx.uuid("recordingId"));
  return json(nullptr);
}

}  // namespace pixmaron::recording
