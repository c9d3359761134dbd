// A monitor's frozen picture for an overlay window: the pixels its window shows at once (B, G, R
// and an unused byte per pixel, as cairo's RGB24 format reads them) and its PNG data URL, which is
// encoded on a thread of its own, so that the window can show the picture before the PNG exists.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "screenshot/image.hpp"

namespace pixmaron::screenshot {

class FrozenPicture {
 public:
  // Takes the grabbed image and starts encoding its PNG at once.
  static std::shared_ptr<FrozenPicture> start(RgbaImage image);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // width × height pixels, 4 bytes each, rows without padding.
  const uint8_t* shown_pixels() const { return shown_->data(); }
  // The same pixels for the one who shows them: they stay while the picture or the shower
  // holds them (a selection is cut out of them, without decoding the PNG).
  std::shared_ptr<const PixelBuffer> shown_pixel_buffer() const { return shown_; }

  // Waits until the PNG is encoded: its data URL, or the encoder's error text.
  const Result<std::string, std::string>& data_url() const;

 private:
  FrozenPicture() = default;
  uint32_t width_ = 0, height_ = 0;
  std::shared_ptr<PixelBuffer> shown_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  Result<std::string, std::string> url_ = err(std::string("the picture is still being encoded"));
};

// Reorders R, G, B, A pixels into B, G, R, A (the last byte is kept).
void rgba_to_bgra(const uint8_t* src, uint8_t* dst, size_t count);

}  // namespace pixmaron::screenshot
