// Reading the image that another program put on the desktop's clipboard. The webview hands a
// page's paste event no image data, so the main page asks for it here: on a Wayland session
// through the data-control protocol, otherwise through an X11 selection request (XWayland
// included).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pixmaron::clipboard {

struct ClipboardImage {
  enum class Kind { Image, NoImage, Unavailable };
  Kind kind = Kind::NoImage;
  // The image's type as the clipboard offered it ("image/png" whenever it is offered).
  std::string mime;
  std::vector<uint8_t> bytes;
  // Why no image could be read, for Unavailable.
  std::string detail;
};

// The image types taken from a clipboard, most wanted first: PNG as is, else a type the page can
// decode itself. A target list without any of them holds no image.
const std::vector<std::string>& accepted_image_types();
// The type to ask for among the offered ones; empty when none is an image we take.
std::string pick_image_type(const std::vector<std::string>& offered);

// Largest image read from a clipboard (a larger offer is refused, not read into memory).
inline constexpr size_t kMaxClipboardImageBytes = 200u * 1024 * 1024;

ClipboardImage read_clipboard_image(std::chrono::milliseconds limit = std::chrono::seconds(5));
ClipboardImage read_x11_clipboard_image(std::chrono::milliseconds limit);
// Unavailable when the compositor offers no data-control protocol.
ClipboardImage read_wayland_clipboard_image(std::chrono::milliseconds limit);

}  // namespace pixmaron::clipboard
