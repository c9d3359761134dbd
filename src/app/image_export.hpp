// Images that a page composed, handed over as raw RGBA pixels and encoded here: written to a
// file (PNG, JPEG or WebP) or put on the clipboard as PNG. The page then spends no time in the
// webview's own image encoders, which are slow at screen sizes, nor in base64 text.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::app {

enum class PixelFormat { Png, Jpeg, Webp };

// "png", "jpeg" (or "jpg") and "webp"; none for anything else.
std::optional<PixelFormat> pixel_format_of(std::string_view name);

// Straight-alpha RGBA rows from the top, exactly width * height * 4 bytes, as a canvas's
// getImageData gives them.
struct PixelImage {
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Checks the size against the pixel count: a text that names both when they differ.
std::optional<std::string> check_pixel_image(const PixelImage& image);

// The JPEG quality (1-100) for the page's value: fractions up to 1 are scaled to percent, absent
// is 92 (the webview's own default), rounded.
int jpeg_quality(std::optional<double> quality);

// Baseline JPEG with 4:2:0 chroma, as the webview's canvas writes it: colour channels are taken
// as they are and alpha is dropped.
Result<std::vector<uint8_t>> encode_jpeg(const PixelImage& image, int quality);

// The file bytes of the image in a format; `quality` as the page gives it (JPEG and WebP only).
// Once `abandon` is set, a WebP encoding stops early with an error.
Result<std::vector<uint8_t>> encode_pixels(const PixelImage& image, PixelFormat format,
                                           std::optional<double> quality,
                                           const std::atomic<bool>* abandon = nullptr);

// An image composed ahead of a save or a copy: the editor hands its pixels over while it is at
// rest, and they are encoded at once in the background, as PNG (for copies and PNG saves) and,
// for a JPEG or WebP save, in that format too. A save or a copy of the same image then only
// waits for its encoding (mostly long done) instead of rendering and encoding it anew. Only the
// newest image is kept; a newer one replaces it (a WebP encoding of the replaced one still running
// is abandoned), and the id of a replaced one is unknown.
//
// Registers the image under the page's `id` and starts its encodings; returns at once.
// wait_for_prepared_image then waits until they have ended (at once when `id` is not the newest).
void prepare_image(std::string id, std::vector<uint8_t> pixels, uint32_t width, uint32_t height,
                   PixelFormat format, std::optional<double> quality);
void wait_for_prepared_image(const std::string& id);
// The prepared file bytes in a format, waiting for its encoding to end; an error when `id` is not
// the newest prepared image, when that image was not encoded in this format (and quality), or
// when its encoding failed.
Result<std::vector<uint8_t>> prepared_image_bytes(const std::string& id, PixelFormat format,
                                                  std::optional<double> quality);
// Forgets the prepared image (when the main window hides, and in tests).
void discard_prepared_image();

}  // namespace pixmaron::app
