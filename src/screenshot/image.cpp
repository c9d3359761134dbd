#include "screenshot/image.hpp"

#include <png.h>
#include <sys/mman.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <thread>

#include "common/base64.hpp"

namespace pixmaron::screenshot {

namespace detail {

namespace {
size_t large_buffer_span(size_t bytes) {
  if (bytes > std::numeric_limits<size_t>::max() - 2 * kLargeBufferBytes) throw std::bad_alloc();
  return (bytes + kLargeBufferBytes - 1) & ~(kLargeBufferBytes - 1);
}
}  // namespace

void* allocate_buffer(size_t bytes) {
  if (bytes < kLargeBufferBytes) return ::operator new(bytes);
  const size_t span = large_buffer_span(bytes);
  // Map one alignment unit more than needed and give back the ends around an aligned span.
  void* raw = mmap(nullptr, span + kLargeBufferBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t begin = uintptr_t(raw);
  const uintptr_t start = (begin + kLargeBufferBytes - 1) & ~uintptr_t(kLargeBufferBytes - 1);
  const uintptr_t end = start + span, raw_end = begin + span + kLargeBufferBytes;
  if (start > begin) munmap(raw, start - begin);
  if (raw_end > end) munmap(reinterpret_cast<void*>(end), raw_end - end);
  // Only a hint: without huge pages the buffer works with small ones.
  (void)madvise(reinterpret_cast<void*>(start), span, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void release_buffer(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kLargeBufferBytes) {
    ::operator delete(p);
    return;
  }
  munmap(p, (bytes + kLargeBufferBytes - 1) & ~(kLargeBufferBytes - 1));
}

}  // namespace detail

namespace {

// libpng's default limits on width and height, kept for the encoder's own error.
constexpr uint32_t kMaxPngSide = 1000000;
constexpr int kZlibLevel = 1;
// Raw bytes of filtered rows below which one thread deflates the whole image.
constexpr size_t kStripBytes = size_t(1) << 20;
constexpr unsigned kMaxStrips = 8;

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

// One chunk: length, type, data (given in pieces), CRC over type and data.
void put_chunk(std::vector<uint8_t>& out, const char* type,
               std::initializer_list<std::pair<const uint8_t*, size_t>> parts) {
  size_t n = 0;
  for (const auto& p : parts) n += p.second;
  put_be32(out, uint32_t(n));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  for (const auto& p : parts) out.insert(out.end(), p.first, p.first + p.second);
  put_be32(out, uint32_t(crc32(0, out.data() + at, uInt(out.size() - at))));
}

// Rows [row0, row0 + rows) filtered with SUB and deflated as a raw stream. Every strip but the
// last ends with a sync flush (byte-aligned, not final), so the strips joined in order form one
// deflate stream; `adler` is the Adler-32 of the strip's uncompressed bytes.
struct Strip {
  uint32_t row0 = 0, rows = 0;
  bool last = false;
  PixelBuffer z;
  uLong adler = 0;
  size_t raw_bytes = 0;
  bool ok = false;
};

void deflate_strip(const RgbaImage& img, Strip& s) {
  const size_t stride = size_t(img.width) * 4;
  const size_t row_bytes = stride + 1;
  s.raw_bytes = row_bytes * s.rows;
  z_stream zs{};
  if (deflateInit2(&zs, kZlibLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
  s.z.resize(deflateBound(&zs, uLong(s.raw_bytes)) + 64);
  zs.next_out = s.z.data();
  zs.avail_out = uInt(s.z.size());
  s.adler = adler32(0, nullptr, 0);
  // Rows are filtered a few at a time into a small buffer that stays in the cache.
  const uint32_t batch = uint32_t(std::max<size_t>(1, (size_t(64) << 10) / row_bytes));
  std::unique_ptr<uint8_t[]> buf(new uint8_t[row_bytes * batch]);
  bool failed = false;
  for (uint32_t r = 0; r < s.rows && !failed; r += batch) {
    const uint32_t n = std::min(batch, s.rows - r);
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* in = img.pixels.data() + stride * (s.row0 + r + k);
      uint8_t* o = buf.get() + row_bytes * k;
      o[0] = 1;  // SUB: each byte minus the same byte of the pixel to its left
      ++o;
      std::memcpy(o, in, 4);
      size_t i = 4;
#if defined(__SSE2__)
      for (; i + 16 <= stride; i += 16) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_sub_epi8(cur, left));
      }
#endif
      for (; i < stride; ++i) o[i] = uint8_t(in[i] - in[i - 4]);
    }
    const size_t len = row_bytes * n;
    s.adler = adler32(s.adler, buf.get(), uInt(len));
    zs.next_in = buf.get();
    zs.avail_in = uInt(len);
    const bool end = r + n >= s.rows;
    const int flush = !end ? Z_NO_FLUSH : s.last ? Z_FINISH : Z_SYNC_FLUSH;
    const int rc = deflate(&zs, flush);
    failed = zs.avail_in != 0 || (flush == Z_FINISH ? rc != Z_STREAM_END : rc != Z_OK);
  }
  s.z.resize(s.z.size() - zs.avail_out);
  deflateEnd(&zs);
  s.ok = !failed;
}

}  // namespace

Result<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0)
    return err(std::string("Invalid image dimensions: zero width or height"));
  if (!image.complete()) return err(std::string("Image buffer is smaller than its dimensions"));
  if (image.width > kMaxPngSide || image.height > kMaxPngSide)
    return err(std::string("Image dimensions exceed the PNG encoder's limits"));

  const size_t row_bytes = size_t(image.width) * 4 + 1;
  const size_t raw = row_bytes * image.height;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned count = unsigned(std::clamp<size_t>(
      raw / kStripBytes, 1, std::min<size_t>({cores, kMaxStrips, image.height})));
  std::vector<Strip> strips(count);
  for (unsigned i = 0; i < count; ++i) {
    strips[i].row0 = uint32_t(uint64_t(image.height) * i / count);
    strips[i].rows = uint32_t(uint64_t(image.height) * (i + 1) / count) - strips[i].row0;
    strips[i].last = i + 1 == count;
  }
  {
    std::vector<std::thread> helpers;
    unsigned started = 1;
    try {
      for (; started < count; ++started)
        helpers.emplace_back([&image, &s = strips[started]] { deflate_strip(image, s); });
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): the strips not handed out are deflated here.
    }
    for (unsigned i = started; i < count; ++i) deflate_strip(image, strips[i]);
    deflate_strip(image, strips[0]);
    for (auto& t : helpers) t.join();
  }
  uLong adler = strips[0].adler;
  for (unsigned i = 0; i < count; ++i) {
    if (!strips[i].ok) return err(std::string("PNG encoder error: deflate failed"));
    if (i > 0) adler = adler32_combine(adler, strips[i].adler, z_off_t(strips[i].raw_bytes));
  }

  std::vector<uint8_t> out;
  // One reservation of the raw size: screen content rarely compresses worse than that.
  out.reserve(static_cast<size_t>(RgbaImage::byte_size(image.width, image.height) + 1024));
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);
  uint8_t ihdr[13];
  const uint32_t dims[2] = {image.width, image.height};
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 4; ++b) ihdr[k * 4 + b] = uint8_t(dims[k] >> (24 - 8 * b));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // colour type RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (every row says SUB)
  ihdr[12] = 0;  // not interlaced
  put_chunk(out, "IHDR", {{ihdr, sizeof ihdr}});
  // A zlib header for the fastest level, the strips as IDAT chunks, the Adler-32 at the end.
  static const uint8_t kZlibHeader[2] = {0x78, 0x01};
  const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                              uint8_t(adler)};
  for (unsigned i = 0; i < count; ++i) {
    const Strip& s = strips[i];
    // A chunk holds at most 2^31 - 1 bytes; a strip larger than that is split.
    constexpr size_t kMaxChunk = size_t(1) << 30;
    for (size_t at = 0; at < s.z.size() || at == 0; at += kMaxChunk) {
      const size_t n = std::min(kMaxChunk, s.z.size() - at);
      const bool first = i == 0 && at == 0, final = s.last && at + n == s.z.size();
      put_chunk(out, "IDAT",
                {{kZlibHeader, first ? 2u : 0u}, {s.z.data() + at, n}, {trailer, final ? 4u : 0u}});
      if (s.z.empty()) break;
    }
  }
  put_chunk(out, "IEND", {});
  return out;
}

Result<std::string, std::string> encode_png_base64(const RgbaImage& image) {
  auto png = encode_png(image);
  if (!png) return err(std::move(png).error());
  return base64_encode(*png);
}

void convert_x_pixels(const uint8_t* src, uint8_t* dst, size_t count, bool msb_first,
                      bool keep_alpha) {
  size_t i = 0;
  if (!msb_first) {
    // B G R X → R G B A: swap the outer colour bytes of each 32-bit word and set (or keep) the
    // alpha byte; four pixels at a time, without a branch per pixel.
#if defined(__SSE2__)
    const __m128i green = _mm_set1_epi32(0x0000ff00);
    const __m128i low = _mm_set1_epi32(0x000000ff);
    const __m128i alpha_set = _mm_set1_epi32(keep_alpha ? 0 : int(0xff000000u));
    const __m128i alpha_keep = _mm_set1_epi32(keep_alpha ? int(0xff000000u) : 0);
    for (; i + 4 <= count; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
      const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low);
      const __m128i b = _mm_slli_epi32(_mm_and_si128(v, low), 16);
      const __m128i o = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(r, b), _mm_and_si128(v, green)),
          _mm_or_si128(_mm_and_si128(v, alpha_keep), alpha_set));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), o);
    }
#endif
  }
  for (; i < count; ++i) {
    const uint8_t* s = src + i * 4;
    uint8_t* o = dst + i * 4;
    if (!msb_first) {  // B G R X
      o[0] = s[2];
      o[1] = s[1];
      o[2] = s[0];
      o[3] = keep_alpha ? s[3] : 255;
    } else {  // X R G B
      o[0] = s[1];
      o[1] = s[2];
      o[2] = s[3];
      o[3] = keep_alpha ? s[0] : 255;
    }
  }
}

std::string png_data_url(const std::string& base64) { return kPngDataUrlPrefix + base64; }

Result<std::string, std::string> encode_png_data_url(const RgbaImage& image) {
  auto png = encode_png(image);
  if (!png) return err(std::move(png).error());
  std::string out;
  out.reserve(std::strlen(kPngDataUrlPrefix) + (png->size() + 2) / 3 * 4);
  out = kPngDataUrlPrefix;
  base64_append(out, png->data(), png->size());
  return out;
}

bool has_png_signature(const uint8_t* data, size_t size) {
  return size >= 8 && png_sig_cmp(const_cast<png_bytep>(data), 0, 8) == 0;
}

Result<RgbaImage, std::string> decode_png(const uint8_t* data, size_t size) {
  if (size == 0) return err(std::string("empty input"));
  if (!has_png_signature(data, size)) return err(std::string("not a PNG file"));
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) {
    std::string msg = img.message;
    png_image_free(&img);
    return err(msg);
  }
  img.format = PNG_FORMAT_RGBA;
  if (img.width == 0 || img.height == 0) {
    png_image_free(&img);
    return err(std::string("image has no pixels"));
  }
  RgbaImage out;
  out.width = img.width;
  out.height = img.height;
  const uint64_t bytes = RgbaImage::byte_size(img.width, img.height);
  // Refuse absurd headers before allocating (PNG allows 2^31 per side).
  if (bytes > (uint64_t(1) << 33)) {
    png_image_free(&img);
    return err(std::string("image is too large"));
  }
  out.pixels.resize(static_cast<size_t>(bytes));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return err(msg);
  }
  png_image_free(&img);
  return out;
}

std::optional<CropRect> crop_rect(uint32_t image_w, uint32_t image_h, int32_t x, int32_t y,
                                  uint32_t width, uint32_t height) {
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  int64_t cw = x0 < image_w ? int64_t(image_w) - x0 : 0;
  int64_t ch = y0 < image_h ? int64_t(image_h) - y0 : 0;
  cw = std::min<int64_t>(cw, width);
  ch = std::min<int64_t>(ch, height);
  if (cw == 0 || ch == 0) return std::nullopt;
  return CropRect{uint32_t(x0), uint32_t(y0), uint32_t(cw), uint32_t(ch)};
}

RgbaImage crop(const RgbaImage& image, const CropRect& r) {
  RgbaImage out;
  out.width = r.width;
  out.height = r.height;
  out.pixels.resize(static_cast<size_t>(RgbaImage::byte_size(r.width, r.height)));
  const size_t src_stride = size_t(image.width) * 4;
  const size_t row_bytes = size_t(r.width) * 4;
  for (uint32_t row = 0; row < r.height; ++row) {
    const uint8_t* src = image.pixels.data() + src_stride * (r.y + row) + size_t(r.x) * 4;
    std::memcpy(out.pixels.data() + row_bytes * row, src, row_bytes);
  }
  return out;
}

namespace {

float lanczos3(float x) {
  x = std::fabs(x);
  if (x >= 3.0f) return 0.0f;
  if (x < 1e-6f) return 1.0f;
  const float px = float(M_PI) * x;
  return 3.0f * std::sin(px) * std::sin(px / 3.0f) / (px * px);
}

// Filter taps of one output coordinate.
struct Taps {
  uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> make_taps(uint32_t src, uint32_t dst) {
  std::vector<Taps> taps(dst);
  const float ratio = float(src) / float(dst);
  const float scale = std::max(ratio, 1.0f);
  const float support = 3.0f * scale;
  for (uint32_t i = 0; i < dst; ++i) {
    const float center = (float(i) + 0.5f) * ratio;
    int64_t left = int64_t(std::floor(center - support));
    int64_t right = int64_t(std::ceil(center + support));
    left = std::clamp<int64_t>(left, 0, int64_t(src) - 1);
    right = std::clamp<int64_t>(right, left + 1, int64_t(src));
    Taps& t = taps[i];
    t.first = uint32_t(left);
    float sum = 0;
    for (int64_t j = left; j < right; ++j) {
      const float w = lanczos3((float(j) + 0.5f - center) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0f)
      for (float& w : t.weights) w /= sum;
  }
  return taps;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t new_w, uint32_t new_h) {
  if (new_w == 0 || new_h == 0 || image.width == 0 || image.height == 0 || !image.complete()) {
    RgbaImage empty;
    empty.width = new_w;
    empty.height = new_h;
    empty.pixels.assign(static_cast<size_t>(RgbaImage::byte_size(new_w, new_h)), 0);
    return empty;
  }
  const uint32_t sw = image.width, sh = image.height;
  // Horizontal pass into floats (new_w × sh), then the vertical pass into bytes.
  const auto htaps = make_taps(sw, new_w);
  std::vector<float> mid(size_t(new_w) * sh * 4);
  for (uint32_t y = 0; y < sh; ++y) {
    const uint8_t* src = image.pixels.data() + size_t(y) * sw * 4;
    float* dst = mid.data() + size_t(y) * new_w * 4;
    for (uint32_t x = 0; x < new_w; ++x) {
      const Taps& t = htaps[x];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = src + size_t(t.first + k) * 4;
        const float w = t.weights[k];
        acc[0] += w * p[0];
        acc[1] += w * p[1];
        acc[2] += w * p[2];
        acc[3] += w * p[3];
      }
      std::memcpy(dst + size_t(x) * 4, acc, sizeof acc);
    }
  }
  const auto vtaps = make_taps(sh, new_h);
  RgbaImage out;
  out.width = new_w;
  out.height = new_h;
  out.pixels.resize(static_cast<size_t>(RgbaImage::byte_size(new_w, new_h)));
  const size_t row = size_t(new_w) * 4;
  std::vector<float> acc(row);
  for (uint32_t y = 0; y < new_h; ++y) {
    const Taps& t = vtaps[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const float w = t.weights[k];
      const float* src = mid.data() + size_t(t.first + k) * row;
      for (size_t i = 0; i < row; ++i) acc[i] += w * src[i];
    }
    uint8_t* dst = out.pixels.data() + size_t(y) * row;
    for (size_t i = 0; i < row; ++i) dst[i] = uint8_t(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return out;
}

}  // namespace pixmaron::screenshot
