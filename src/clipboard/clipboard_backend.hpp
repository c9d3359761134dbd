// The desktop clipboard as the helper process uses it: open a handle, place an RGBA image,
// drop the handle. On a Wayland session whose compositor offers the data-control protocol the
// image is set there; otherwise the X11 clipboard (XWayland included) is used. On X11 the helper
// is its own selection owner; dropping the handle hands the image to the session's clipboard
// manager where there is one. Where no manager takes it (and always on Wayland, which has none),
// a detached process keeps serving the image until another client takes the selection over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pixmaron::clipboard {

class ClipboardHandle {
 public:
  virtual ~ClipboardHandle() = default;
  // Places the image (8-bit RGBA, rows top to bottom, no padding); false when the clipboard
  // refused it. Takes the pixels over and releases them once encoded, so that a process which
  // keeps serving the image holds only the encoded form. `png`, when given, is a PNG of exactly
  // these pixels, offered as it is instead of encoding them again.
  virtual bool set_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
                         std::shared_ptr<const std::vector<uint8_t>> png = nullptr) = 0;
  // Lets go of the clipboard: hands the content to a clipboard manager or to a detached server.
  virtual void drop() = 0;
};

// Null when no clipboard can be reached (no display, connection refused).
std::unique_ptr<ClipboardHandle> open_clipboard();
// The two kinds on their own; null when that kind cannot be reached.
std::unique_ptr<ClipboardHandle> open_wayland_clipboard();
std::unique_ptr<ClipboardHandle> open_x11_clipboard();

// Starts a process of its own session, with its standard streams on the null device and no
// other inherited descriptor, that runs `serve`. `serve` calls `confirm` once with whether it now
// holds the clipboard, then serves for as long as it likes; the process exits when it returns.
// Answers the confirmation, false when none came within the start limit.
using DetachedServe = std::function<void(const std::function<void(bool)>& confirm)>;
bool start_detached_server(const DetachedServe& serve);

// The running application as the clipboard's owner: takes CLIPBOARD with the PNG and serves it
// on a thread of its own until another client takes the selection over or the program ends
// (the image is then offered to the clipboard manager). True once the X server has confirmed
// the ownership; false for data that is not a PNG, without an X display, or when the
// selection could not be taken.
bool own_png_in_process(std::vector<uint8_t> png);
// Whether the in-process owner can work here (an X display is named).
bool in_process_owner_available();
// Ends the in-process owner (at exit).
void release_in_process_owner();

// RGBA → PNG, fast settings (the clipboard copy is re-encoded once per copy).
std::vector<uint8_t> encode_png_rgba(const std::vector<uint8_t>& rgba, uint32_t width,
                                     uint32_t height);
// The PNG a handle offers for set_image's arguments: `png` when given, else the pixels encoded;
// the pixels are released either way. Empty when they could not be encoded.
std::shared_ptr<const std::vector<uint8_t>> clipboard_png(
    std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
    std::shared_ptr<const std::vector<uint8_t>> png);

}  // namespace pixmaron::clipboard
