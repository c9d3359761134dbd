// RGBA images as the capture code passes them around, with PNG encoding and decoding, the crop
// rule shared by the region captures and the Lanczos3 resize of window previews.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::screenshot {

namespace detail {
// Buffers of at least this many bytes get pages of their own: mapped apart from the heap,
// aligned to and rounded up to this size and marked for transparent huge pages, so that the
// first touch of an 8 MB screen image faults in four 2 MiB pages instead of two thousand 4 KiB
// ones (on virtual machines the faults cost more than writing the pixels). They are unmapped
// when freed. Smaller buffers come from operator new.
inline constexpr size_t kLargeBufferBytes = size_t(2) << 20;
// Throws std::bad_alloc when no memory can be had.
void* allocate_buffer(size_t bytes);
// `bytes` is the size given to allocate_buffer.
void release_buffer(void* p, size_t bytes) noexcept;
}  // namespace detail

// Allocates through detail::allocate_buffer and leaves new elements uninitialised on resize:
// pixel buffers are written in full right after they are sized, and zeroing them first costs a
// pass over every page. Explicit values (assign(n, 0), resize(n, 0)) still fill as usual.
template <class T>
struct UninitAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(detail::allocate_buffer(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { detail::release_buffer(p, n * sizeof(T)); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const UninitAllocator<U>&) const noexcept {
    return true;
  }
};
using PixelBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// Pixels row by row from the top-left, 4 bytes per pixel: R, G, B, A.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelBuffer pixels;

  static RgbaImage blank(uint32_t w, uint32_t h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(byte_size(w, h), 0);
    return img;
  }
  static uint64_t byte_size(uint32_t w, uint32_t h) { return uint64_t(w) * uint64_t(h) * 4u; }
  bool complete() const { return pixels.size() >= byte_size(width, height); }
};

// Copies `count` 32-bit pixels as the X server sends them (B, G, R, X in memory when
// `msb_first` is false, X, R, G, B otherwise) into R, G, B, A. The alpha byte is the fourth
// source byte with `keep_alpha`, else 255.
void convert_x_pixels(const uint8_t* src, uint8_t* dst, size_t count, bool msb_first,
                      bool keep_alpha);

// An RGBA image whose pixels are held elsewhere: rows of width * 4 bytes from the top, `size`
// bytes in all.
struct RgbaView {
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* pixels = nullptr;
  size_t size = 0;
};

// 8-bit RGBA PNG. Screen captures are only shown or cropped by the pages, so the encoder uses a
// low zlib level and the SUB filter; large images are deflated in row strips on several threads
// and joined into the one zlib stream that PNG requires.
Result<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image);
// The same for pixels held elsewhere. With `rgb_when_opaque`, an image whose every alpha is 255
// is written as 8-bit RGB: it decodes to the same pixels, and a quarter fewer bytes are deflated.
Result<std::vector<uint8_t>, std::string> encode_png(const RgbaView& image, bool rgb_when_opaque);

// The same PNG for an image whose rows are written from the top down while it is encoded (a
// screen read band by band): helper threads set up their deflate states at once and deflate
// each strip of rows as soon as its last row is announced, so encoding overlaps with producing
// the rows. The file comes out as pieces that point into the encoder (for one gathered write
// instead of a copy into one buffer).
class PngStreamEncoder {
 public:
  // `image` keeps its size and stays alive as long as the encoder; its rows may be written
  // until they are announced.
  explicit PngStreamEncoder(const RgbaImage& image);
  // `rgb_when_opaque` as for encode_png; the rows must hold their final pixels from the start.
  PngStreamEncoder(const RgbaView& image, bool rgb_when_opaque);
  ~PngStreamEncoder();  // stops and joins the helpers, also when finish() was not reached
  PngStreamEncoder(const PngStreamEncoder&) = delete;
  PngStreamEncoder& operator=(const PngStreamEncoder&) = delete;

  // Rows [0, rows) hold their final pixels; a smaller count than before is ignored.
  void rows_ready(uint32_t rows);
  struct Piece {
    const uint8_t* data;
    size_t size;
  };
  // Waits for every strip (the calling thread deflates those no helper took) and answers the
  // file's bytes in order, valid while the encoder lives. Every row must have been announced.
  // Call once.
  Result<std::vector<Piece>, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};
// The PNG of `image` as base64 text; RGB when every pixel is opaque, else RGBA.
Result<std::string, std::string> encode_png_base64(const RgbaImage& image);
inline constexpr const char* kPngDataUrlPrefix = "data:image/png;base64,";
std::string png_data_url(const std::string& base64);
// The same as png_data_url(encode_png_base64(image)), built in one string.
Result<std::string, std::string> encode_png_data_url(const RgbaImage& image);

// Decodes any PNG (palette, grey, 16-bit, interlaced) into RGBA.
Result<RgbaImage, std::string> decode_png(const uint8_t* data, size_t size);
inline Result<RgbaImage, std::string> decode_png(const std::vector<uint8_t>& d) {
  return decode_png(d.data(), d.size());
}
bool has_png_signature(const uint8_t* data, size_t size);

struct CropRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
// A negative x or y starts at the edge without shortening the requested size; a rectangle that
// reaches past the right or bottom edge is cut there. None when the result would be empty.
std::optional<CropRect> crop_rect(uint32_t image_w, uint32_t image_h, int32_t x, int32_t y,
                                  uint32_t width, uint32_t height);
RgbaImage crop(const RgbaImage& image, const CropRect& r);

// Resamples with a Lanczos filter of window 3, enlarging or shrinking.
RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t new_w, uint32_t new_h);

}  // namespace pixmaron::screenshot
