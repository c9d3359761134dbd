#include "screenshot/frozen_picture.hpp"

#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixmaron::screenshot {

void rgba_to_bgra(const uint8_t* src, uint8_t* dst, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  // Swapping bytes 0 and 2 of every 32-bit pixel: keep G and A, move R down and B up.
  const __m128i keep = _mm_set1_epi32(int(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0x000000FF);
  for (; i + 4 <= count; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    __m128i ga = _mm_and_si128(v, keep);
    __m128i r = _mm_and_si128(v, low);
    __m128i b = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    __m128i out = _mm_or_si128(ga, _mm_or_si128(_mm_slli_epi32(r, 16), b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), out);
  }
#endif
  for (; i < count; ++i) {
    const uint8_t* s = src + i * 4;
    uint8_t* d = dst + i * 4;
    const uint8_t r = s[0], g = s[1], b = s[2], a = s[3];
    d[0] = b;
    d[1] = g;
    d[2] = r;
    d[3] = a;
  }
}

std::shared_ptr<FrozenPicture> FrozenPicture::start(RgbaImage image) {
  std::shared_ptr<FrozenPicture> p(new FrozenPicture);
  p->width_ = image.width;
  p->height_ = image.height;
  const size_t count = size_t(image.width) * image.height;
  p->shown_ = std::make_shared<PixelBuffer>(count * 4);
  if (image.complete()) rgba_to_bgra(image.pixels.data(), p->shown_->data(), count);
  else std::memset(p->shown_->data(), 0, p->shown_->size());
  // The thread holds the picture until the PNG is there; the grabbed pixels go with the thread.
  auto encode = [p](RgbaImage img) {
    auto url = encode_png_data_url(img);
    img = RgbaImage{};
    {
      std::lock_guard<std::mutex> lock(p->m_);
      p->url_ = std::move(url);
      p->done_ = true;
    }
    p->cv_.notify_all();
  };
  auto shared = std::make_shared<RgbaImage>(std::move(image));
  try {
    std::thread([encode, shared]() mutable { encode(std::move(*shared)); }).detach();
  } catch (const std::system_error&) {
    encode(std::move(*shared));  // no thread to be had: encoded here
  }
  return p;
}

const Result<std::string, std::string>& FrozenPicture::data_url() const {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return done_; });
  return url_;
}

}  // namespace pixmaron::screenshot
