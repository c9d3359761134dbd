#include "screenshot/image.hpp"

#include <png.h>
#include <sys/mman.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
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
// Raw bytes of filtered rows per strip: images below this are deflated in one piece on the
// calling thread; larger ones in strips of about this size by up to kMaxHelpers threads.
constexpr size_t kStripBytes = size_t(128) << 10;
constexpr unsigned kMaxHelpers = 8;
// Each strip's deflated bytes form one IDAT chunk, which holds at most 2^31 - 1 bytes.
constexpr size_t kMaxStripBytes = size_t(1) << 29;
// A zlib header for the fastest level, before the first strip.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Room for a strip's deflated bytes whatever the input: a little more than zlib's conservative
// bound for stored or fixed-code blocks, plus the closing flush.
size_t deflated_room(size_t raw) { return raw + raw / 8 + raw / 64 + 64; }

std::string png_image_error(const RgbaView& image) {
  if (image.width == 0 || image.height == 0)
    return "Invalid image dimensions: zero width or height";
  if (image.size < uint64_t(image.width) * image.height * 4)
    return "Image buffer is smaller than its dimensions";
  if (image.width > kMaxPngSide || image.height > kMaxPngSide)
    return "Image dimensions exceed the PNG encoder's limits";
  return {};
}

// Rows [row0, row0 + rows) filtered with SUB and deflated as a raw stream into `out`. Every
// strip but the last ends with a sync flush (byte-aligned, not final), so the strips joined in
// order form one deflate stream; `adler` is the Adler-32 of the strip's uncompressed bytes and
// `crc` the CRC of its IDAT chunk so far (type, zlib header for the first, deflated bytes).
struct Strip {
  uint32_t row0 = 0, rows = 0;
  bool first = false, last = false;
  uint8_t* out = nullptr;
  size_t size = 0;
  uLong adler = 0, crc = 0;
  bool ok = false;
  // Chunk length, type and (first strip) zlib header; the CRC (last strip: Adler-32 and CRC).
  uint8_t head[10] = {}, tail[8] = {};
  size_t head_size = 0, tail_size = 0;
};

// zlib's state at the window and hash sizes used here is about 260 KiB.
constexpr size_t kZlibStateBytes = size_t(320) << 10;
constexpr int kZlibMemLevel = 8;

// One deflate state, filter buffer and output buffer, reset for every strip it deflates; the
// strip's bytes are then copied out, so that the strips of an image end up packed in a few
// pages instead of each at the start of its worst-case room. Its working memory comes from a
// block that the encoder maps once for all its deflaters (fresh threads would otherwise each
// set up a heap of their own and fault in its pages one by one); whatever does not fit there
// comes from the heap.
class StripDeflater {
 public:
  StripDeflater() = default;
  StripDeflater(const StripDeflater&) = delete;
  StripDeflater& operator=(const StripDeflater&) = delete;
  ~StripDeflater() {
    if (ready_) deflateEnd(&zs_);
    if (!owns(buf_)) std::free(buf_);
    if (!owns(out_)) std::free(out_);
  }
  // Bytes of working memory for images `width` pixels wide in strips of at most `strip_raw`
  // filtered bytes.
  static size_t memory_bytes(uint32_t width, unsigned channels, size_t strip_raw) {
    return kZlibStateBytes + round_up(filter_bytes(width, channels)) +
           round_up(deflated_room(strip_raw));
  }
  // `channels` 4 writes RGBA rows, 3 RGB rows (alpha left out).
  bool init(uint32_t width, unsigned channels, size_t strip_raw, uint8_t* mem, size_t mem_size) {
    mem_ = mem;
    mem_size_ = mem ? mem_size : 0;
    width_ = width;
    channels_ = channels;
    stride_ = size_t(width) * channels;
    batch_ = uint32_t(filter_bytes(width, channels) / (stride_ + 1));
    buf_ = static_cast<uint8_t*>(take(filter_bytes(width, channels)));
    out_size_ = deflated_room(strip_raw);
    out_ = static_cast<uint8_t*>(take(out_size_));
    if (!buf_ || !out_) return false;
    zs_.zalloc = [](voidpf self, uInt items, uInt size) {
      return static_cast<voidpf>(static_cast<StripDeflater*>(self)->take(size_t(items) * size));
    };
    zs_.zfree = [](voidpf self, voidpf p) {
      if (!static_cast<StripDeflater*>(self)->owns(p)) std::free(p);
    };
    zs_.opaque = this;
    if (deflateInit2(&zs_, kZlibLevel, Z_DEFLATED, -15, kZlibMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      return false;
    ready_ = true;
    return true;
  }

  // Deflates the strip into the output buffer (its bytes: output(), s.size).
  void run(const RgbaView& img, Strip& s) {
    if (used_ && deflateReset(&zs_) != Z_OK) return;
    used_ = true;
    const size_t row_bytes = stride_ + 1;
    zs_.next_out = out_;
    zs_.avail_out = uInt(out_size_);
    uLong adler = adler32(0, nullptr, 0);
    bool failed = false;
    for (uint32_t r = 0; r < s.rows && !failed; r += batch_) {
      const uint32_t n = std::min(batch_, s.rows - r);
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* in = img.pixels + size_t(width_) * 4 * (s.row0 + r + k);
        uint8_t* o = buf_ + row_bytes * k;
        o[0] = 1;  // SUB: each byte minus the same byte of the pixel to its left
        ++o;
        if (channels_ == 3) {
          std::memcpy(o, in, 3);
          for (size_t j = 1; j < width_; ++j) {
            const uint8_t* p = in + 4 * j;
            uint8_t* q = o + 3 * j;
            q[0] = uint8_t(p[0] - p[-4]);
            q[1] = uint8_t(p[1] - p[-3]);
            q[2] = uint8_t(p[2] - p[-2]);
          }
          continue;
        }
        std::memcpy(o, in, 4);
        size_t i = 4;
#if defined(__SSE2__)
        for (; i + 16 <= stride_; i += 16) {
          const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
          const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 4));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_sub_epi8(cur, left));
        }
#endif
        for (; i < stride_; ++i) o[i] = uint8_t(in[i] - in[i - 4]);
      }
      const size_t len = row_bytes * n;
      adler = adler32(adler, buf_, uInt(len));
      zs_.next_in = buf_;
      zs_.avail_in = uInt(len);
      const bool end = r + n >= s.rows;
      const int flush = !end ? Z_NO_FLUSH : s.last ? Z_FINISH : Z_SYNC_FLUSH;
      const int rc = deflate(&zs_, flush);
      failed = zs_.avail_in != 0 || (flush == Z_FINISH ? rc != Z_STREAM_END : rc != Z_OK);
    }
    if (failed) return;
    s.size = out_size_ - zs_.avail_out;
    s.adler = adler;
    const size_t chunk = s.size + (s.first ? 2 : 0) + (s.last ? 4 : 0);
    put_be32(s.head, uint32_t(chunk));
    std::memcpy(s.head + 4, "IDAT", 4);
    s.head_size = 8;
    if (s.first) {
      std::memcpy(s.head + 8, kZlibHeader, 2);
      s.head_size = 10;
    }
    s.crc = crc32(crc32(0, nullptr, 0), s.head + 4, uInt(s.head_size - 4));
    s.crc = crc32(s.crc, out_, uInt(s.size));
    if (!s.last) {
      put_be32(s.tail, uint32_t(s.crc));
      s.tail_size = 4;
    }
    s.ok = true;
  }
  const uint8_t* output() const { return out_; }

 private:
  static size_t round_up(size_t n) { return (n + 63) & ~size_t(63); }
  // Rows are filtered a few at a time into a small buffer that stays in the cache.
  static size_t filter_bytes(uint32_t width, unsigned channels) {
    const size_t row_bytes = size_t(width) * channels + 1;
    return row_bytes * std::max<size_t>(1, (size_t(64) << 10) / row_bytes);
  }
  void* take(size_t n) {
    n = (n + 63) & ~size_t(63);
    if (mem_size_ - mem_used_ >= n) {
      void* p = mem_ + mem_used_;
      mem_used_ += n;
      return p;
    }
    return std::malloc(n);
  }
  bool owns(const void* p) const {
    return mem_ && p >= mem_ && p < static_cast<const void*>(mem_ + mem_size_);
  }

  z_stream zs_{};
  bool ready_ = false, used_ = false;
  size_t stride_ = 0;  // bytes of a filtered row without its filter byte
  uint32_t width_ = 0;
  unsigned channels_ = 4;
  uint32_t batch_ = 1;
  uint8_t* buf_ = nullptr;
  uint8_t* out_ = nullptr;
  size_t out_size_ = 0;
  uint8_t* mem_ = nullptr;
  size_t mem_size_ = 0, mem_used_ = 0;
};

}  // namespace

struct PngStreamEncoder::State {
  explicit State(const RgbaView& image) : img(image) {}
  RgbaView img;
  unsigned channels = 4;  // 3 when the file leaves alpha out
  std::string error;  // the image cannot be encoded; no strip is planned
  std::vector<Strip> strips;
  PixelBuffer room;  // every strip's deflated bytes, packed in the order they were done
  std::atomic<size_t> room_used{0};
  PixelBuffer work;  // the deflaters' working memory, a slice for each
  size_t work_slice = 0, strip_raw = 0;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable rows_cv, done_cv;
  uint32_t rows = 0;  // rows announced
  size_t done = 0;    // strips deflated or given up
  bool stop = false, finished = false;
  std::thread first_helper;
  std::vector<std::thread> helpers;  // started by the first helper
  uint8_t signature_and_header[33] = {};

  // Helper `i` deflates strips with its own slice of the working memory.
  void help(unsigned i) {
    StripDeflater d;
    if (d.init(img.width, channels, strip_raw, work.data() + work_slice * i, work_slice))
      deflate_strips(&d, true);
  }

  // Takes strips in order until none is left; `wait` waits for each strip's rows.
  void deflate_strips(StripDeflater* d, bool wait) {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= strips.size()) return;
      Strip& s = strips[i];
      if (wait) {
        std::unique_lock lk(mu);
        rows_cv.wait(lk, [&] { return stop || rows >= s.row0 + s.rows; });
        if (stop) return;
      }
      if (d) d->run(img, s);
      if (s.ok) {
        s.out = room.data() + room_used.fetch_add(s.size);
        std::memcpy(s.out, d->output(), s.size);
      }
      bool all = false;
      {
        std::lock_guard lk(mu);
        all = ++done == strips.size();
      }
      if (all) done_cv.notify_all();
    }
  }
};

PngStreamEncoder::PngStreamEncoder(const RgbaImage& image)
    : PngStreamEncoder(
          RgbaView{image.width, image.height, image.pixels.data(), image.pixels.size()}, false) {}

namespace {
bool every_alpha_opaque(const RgbaView& image) {
  const size_t n = size_t(image.width) * image.height;
  const uint8_t* p = image.pixels;
  uint8_t all = 255;
  for (size_t i = 0; i < n; i += 4096) {
    const size_t end = std::min(n, i + 4096);
    for (size_t k = i; k < end; ++k) all &= p[k * 4 + 3];
    if (all != 255) return false;
  }
  return true;
}
}  // namespace

PngStreamEncoder::PngStreamEncoder(const RgbaView& image, bool rgb_when_opaque)
    : s_(std::make_unique<State>(image)) {
  State& st = *s_;
  st.error = png_image_error(image);
  if (!st.error.empty()) return;
  if (rgb_when_opaque && every_alpha_opaque(image)) st.channels = 3;
  const size_t row_bytes = size_t(image.width) * st.channels + 1;
  const size_t raw = row_bytes * image.height;
  const size_t strip_bytes = std::min(kMaxStripBytes, std::max(kStripBytes, row_bytes));
  const size_t count = std::min<size_t>((raw + strip_bytes - 1) / strip_bytes, image.height);
  st.strips.resize(count);
  size_t room = 0;
  for (size_t i = 0; i < count; ++i) {
    Strip& s = st.strips[i];
    s.row0 = uint32_t(uint64_t(image.height) * i / count);
    s.rows = uint32_t(uint64_t(image.height) * (i + 1) / count) - s.row0;
    s.first = i == 0;
    s.last = i + 1 == count;
    st.strip_raw = std::max(st.strip_raw, row_bytes * s.rows);
    room += deflated_room(row_bytes * s.rows);
  }
  st.room.resize(room);  // mapped, touched only as far as the strips fill it

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t* h = st.signature_and_header;
  std::memcpy(h, kSignature, 8);
  put_be32(h + 8, 13);
  std::memcpy(h + 12, "IHDR", 4);
  put_be32(h + 16, image.width);
  put_be32(h + 20, image.height);
  h[24] = 8;  // bit depth
  h[25] = st.channels == 3 ? 2 : 6;  // colour type RGB or RGBA
  h[26] = 0;  // deflate
  h[27] = 0;  // adaptive filtering (every row says SUB)
  h[28] = 0;  // not interlaced
  put_be32(h + 29, uint32_t(crc32(0, h + 12, 17)));

  // One strip is deflated by finish() on the calling thread, more by helpers as well.
  const unsigned helpers =
      count < 2 ? 0
                : std::min<unsigned>({unsigned(count),
                                      std::max(1u, std::thread::hardware_concurrency()),
                                      kMaxHelpers});
  st.work_slice = StripDeflater::memory_bytes(image.width, st.channels, st.strip_raw);
  st.work.resize(st.work_slice * (helpers + 1));
  if (helpers == 0) return;
  st.helpers.reserve(helpers);  // no allocation on the first helper's thread
  // The first helper starts the others, so that the calling thread, which goes on to produce
  // the rows, does not wait while every thread is created. Where no thread can be had (a
  // process limit), finish() deflates what the helpers leave.
  try {
    st.first_helper = std::thread([&st, helpers] {
      for (unsigned i = 1; i < helpers; ++i) {
        try {
          st.helpers.emplace_back([&st, i] { st.help(i); });
        } catch (const std::system_error&) {
          break;
        }
      }
      st.help(0);
    });
  } catch (const std::system_error&) {
  }
}

PngStreamEncoder::~PngStreamEncoder() {
  {
    std::lock_guard lk(s_->mu);
    s_->stop = true;
  }
  s_->rows_cv.notify_all();
  if (s_->first_helper.joinable()) s_->first_helper.join();  // it has started the others
  for (auto& t : s_->helpers) t.join();
}

void PngStreamEncoder::rows_ready(uint32_t rows) {
  {
    std::lock_guard lk(s_->mu);
    if (rows <= s_->rows) return;
    s_->rows = std::min(rows, s_->img.height);
  }
  s_->rows_cv.notify_all();
}

Result<std::vector<PngStreamEncoder::Piece>, std::string> PngStreamEncoder::finish() {
  State& st = *s_;
  if (!st.error.empty()) return err(st.error);
  {
    std::lock_guard lk(st.mu);
    if (st.finished) return err(std::string("PNG encoder error: the file was already taken"));
    st.finished = true;
    if (st.rows < st.img.height)
      return err(std::string("PNG encoder error: rows were not all written"));
  }
  {
    StripDeflater d;
    const bool ok =
        d.init(st.img.width, st.channels, st.strip_raw,
               st.work.data() + st.work.size() - st.work_slice,
               st.work_slice);
    st.deflate_strips(ok ? &d : nullptr, false);
  }
  {
    std::unique_lock lk(st.mu);
    st.done_cv.wait(lk, [&] { return st.done >= st.strips.size(); });
  }
  const size_t row_bytes = size_t(st.img.width) * st.channels + 1;
  uLong adler = 0;
  for (const Strip& s : st.strips) {
    if (!s.ok) return err(std::string("PNG encoder error: deflate failed"));
    adler = s.first ? s.adler : adler32_combine(adler, s.adler, z_off_t(row_bytes * s.rows));
  }
  Strip& last = st.strips.back();
  put_be32(last.tail, uint32_t(adler));
  put_be32(last.tail + 4, uint32_t(crc32(last.crc, last.tail, 4)));
  last.tail_size = 8;

  static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  std::vector<Piece> pieces;
  pieces.reserve(st.strips.size() * 3 + 2);
  pieces.push_back({st.signature_and_header, sizeof st.signature_and_header});
  for (const Strip& s : st.strips) {
    pieces.push_back({s.head, s.head_size});
    pieces.push_back({s.out, s.size});
    pieces.push_back({s.tail, s.tail_size});
  }
  pieces.push_back({kEnd, sizeof kEnd});
  return pieces;
}

namespace {

// Encodes the whole image and answers what `use` makes of the file's pieces and their total
// size (the pieces are valid only during the call).
RgbaView view_of(const RgbaImage& image) {
  return {image.width, image.height, image.pixels.data(), image.pixels.size()};
}

template <class T, class Use>
Result<T, std::string> with_png_pieces(const RgbaView& image, Use&& use,
                                       bool rgb_when_opaque = false) {
  PngStreamEncoder enc(image, rgb_when_opaque);
  enc.rows_ready(image.height);
  auto pieces = enc.finish();
  if (!pieces) return err(std::move(pieces).error());
  size_t n = 0;
  for (const auto& p : *pieces) n += p.size;
  return use(*pieces, n);
}

// The file of `image` after `prefix`, as base64 text, encoded straight from the encoder's
// pieces (three bytes at a time across their borders) without joining them first. An opaque
// image (every screen grab) is written as RGB: a quarter fewer bytes to deflate, carry and
// decode, and the very same pixels.
Result<std::string, std::string> png_base64_after(const char* prefix, const RgbaImage& image) {
  return with_png_pieces<std::string>(view_of(image), [&](const auto& pieces, size_t n) {
    std::string out;
    out.reserve(std::strlen(prefix) + (n + 2) / 3 * 4);
    out = prefix;
    uint8_t carry[3];
    size_t held = 0;
    for (const auto& p : pieces) {
      const uint8_t* d = p.data;
      size_t left = p.size;
      while (held > 0 && held < 3 && left > 0) {
        carry[held++] = *d++;
        --left;
      }
      if (held == 3) {
        base64_append(out, carry, 3);
        held = 0;
      }
      const size_t whole = left / 3 * 3;
      base64_append(out, d, whole);
      for (size_t k = whole; k < left; ++k) carry[held++] = d[k];
    }
    base64_append(out, carry, held);
    return out;
  }, true);
}

}  // namespace

namespace {
std::vector<uint8_t> joined(const std::vector<PngStreamEncoder::Piece>& pieces, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (const auto& p : pieces) out.insert(out.end(), p.data, p.data + p.size);
  return out;
}
}  // namespace

Result<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image) {
  return encode_png(view_of(image), false);
}

Result<std::vector<uint8_t>, std::string> encode_png(const RgbaView& image, bool rgb_when_opaque) {
  return with_png_pieces<std::vector<uint8_t>>(image, joined, rgb_when_opaque);
}

Result<std::string, std::string> encode_png_base64(const RgbaImage& image) {
  return png_base64_after("", image);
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
  return png_base64_after(kPngDataUrlPrefix, image);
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
