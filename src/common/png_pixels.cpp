#include "common/png_pixels.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace pixmaron {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

struct Plain {
  PlainPngSize size;
  unsigned channels = 0;
  // The IDAT chunks' data, in order.
  std::vector<std::pair<const uint8_t*, size_t>> idat;
};

std::optional<Plain> read_plain(const uint8_t* data, size_t size) {
  if (size < 8 + 25 + 12 || std::memcmp(data, kSignature, 8) != 0) return std::nullopt;
  Plain p;
  bool header = false, end = false;
  for (size_t pos = 8; pos < size && !end;) {
    if (size - pos < 12) return std::nullopt;
    const uint32_t len = be32(data + pos);
    const uint8_t* type = data + pos + 4;
    if (len > size - pos - 12) return std::nullopt;
    const uint8_t* body = type + 4;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (header || pos != 8 || len != 13) return std::nullopt;
      if (libdeflate_crc32(0, type, 4 + 13) != be32(body + 13)) return std::nullopt;
      p.size.width = be32(body);
      p.size.height = be32(body + 4);
      const uint8_t depth = body[8], colour = body[9];
      if (depth != 8 || (colour != 2 && colour != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      p.channels = colour == 6 ? 4 : 3;
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!header) return std::nullopt;
      if (len > 0) p.idat.emplace_back(body, len);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      end = true;
    } else {
      // Any other chunk may change what the picture looks like (a palette, gamma, a colour
      // profile) or is one this decoder does not know: the webview decodes such a file itself.
      return std::nullopt;
    }
    pos += 12 + size_t(len);
  }
  if (!header || !end || p.idat.empty()) return std::nullopt;
  const uint64_t pixels = uint64_t(p.size.width) * p.size.height;
  if (pixels == 0 || pixels > kMaxPlainPngPixels) return std::nullopt;
  return p;
}

uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the row's filter in place; `prev` is the row above, already undone (zeros for the first).
bool unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, unsigned bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (size_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
      return true;
    case 3:
      for (size_t i = 0; i < n; ++i)
        row[i] = uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + prev[i]) / 2);
      return true;
    case 4:
      for (size_t i = 0; i < n; ++i)
        row[i] = uint8_t(row[i] + (i >= bpp ? paeth(row[i - bpp], prev[i], prev[i - bpp]) : prev[i]));
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<PlainPngSize> plain_png_size(const uint8_t* data, size_t size) {
  auto p = read_plain(data, size);
  if (!p) return std::nullopt;
  return p->size;
}

namespace {

using Inflater = std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>;

Inflater make_inflater() { return Inflater(libdeflate_alloc_decompressor(), libdeflate_free_decompressor); }

// Runs fn(i) for every i below `count` on up to `threads` threads (the caller's among them).
template <typename Fn>
void parallel_for(size_t count, unsigned threads, Fn fn) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) fn(i);
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && t < count; ++t) helpers.emplace_back(work);
  work();
  for (auto& h : helpers) h.join();
}

unsigned decode_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// The whole zlib stream (the IDAT chunks' data joined) inflated into `rows` in one pass.
bool inflate_whole(const Plain& p, uint8_t* rows, size_t rows_bytes) {
  const uint8_t* stream = p.idat.front().first;
  size_t stream_bytes = p.idat.front().second;
  std::vector<uint8_t> joined;
  if (p.idat.size() > 1) {
    for (const auto& [at, len] : p.idat) joined.insert(joined.end(), at, at + len);
    stream = joined.data();
    stream_bytes = joined.size();
  }
  Inflater inflater = make_inflater();
  size_t out = 0;
  return inflater &&
         libdeflate_zlib_decompress(inflater.get(), stream, stream_bytes, rows, rows_bytes, &out) ==
             LIBDEFLATE_SUCCESS &&
         out == rows_bytes;
}

// The program's encoder deflates the rows in strips, one IDAT chunk each: of n strips, strip k holds
// rows [height * k / n, height * (k + 1) / n), and ends on a byte with nothing after it referring
// back into it. Such strips are inflated side by side. False for any file not made so (the caller
// then inflates it in one pass): a strip that does not inflate alone into exactly its rows, or a
// result whose Adler-32 is not the stream's.
bool inflate_strips(const Plain& p, uint8_t* rows, size_t row_bytes) {
  const size_t n = p.idat.size();
  const uint64_t height = p.size.height;
  if (n < 2 || n > height || p.idat.front().second < 2 || p.idat.back().second < 5) return false;
  const uint8_t* head = p.idat.front().first;
  // A zlib header without a preset dictionary, for deflate.
  if ((head[0] & 0x0f) != 8 || (head[1] & 0x20) != 0 || (head[0] * 256 + head[1]) % 31 != 0)
    return false;
  const uint32_t stored_adler = be32(p.idat.back().first + p.idat.back().second - 4);

  std::vector<uLong> adlers(n);
  std::atomic<bool> ok{true};
  parallel_for(n, decode_threads(), [&](size_t k) {
    if (!ok.load()) return;
    const size_t first_row = size_t(height * k / n), rows_here = size_t(height * (k + 1) / n) - first_row;
    uint8_t* out = rows + first_row * row_bytes;
    const size_t expect = rows_here * row_bytes;
    // The strip's deflate data, closed with an empty final block: a byte-aligned strip needs one
    // to stand alone; the last strip has its own, and the decoder stops there.
    const uint8_t* at = p.idat[k].first + (k == 0 ? 2 : 0);
    const size_t len = p.idat[k].second - (k == 0 ? 2 : 0) - (k + 1 == n ? 4 : 0);
    std::vector<uint8_t> in(at, at + len);
    in.push_back(0x03);
    in.push_back(0x00);
    Inflater inflater = make_inflater();
    size_t got = 0;
    if (!inflater ||
        libdeflate_deflate_decompress(inflater.get(), in.data(), in.size(), out, expect, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != expect) {
      ok = false;
      return;
    }
    adlers[k] = libdeflate_adler32(1, out, expect);
  });
  if (!ok) return false;
  uLong adler = adlers[0];
  for (size_t k = 1; k < n; ++k) {
    const size_t rows_here = size_t(height * (k + 1) / n) - size_t(height * k / n);
    adler = adler32_combine(adler, adlers[k], static_cast<z_off_t>(rows_here * row_bytes));
  }
  return adler == stored_adler;
}

// Undoes the filters of rows [first, last) and writes them as RGBA. The row above `first` counts
// as zeros: right for the image's first row, and for any row filtered with none or SUB, which
// does not look at it.
bool rows_to_rgba(uint8_t* rows, size_t first, size_t last, size_t width, unsigned channels,
                  uint8_t* rgba) {
  const size_t stride = width * channels;
  std::vector<uint8_t> zero(stride, 0);
  const uint8_t* prev = zero.data();
  for (size_t y = first; y < last; ++y) {
    uint8_t* row = rows + y * (stride + 1);
    if (!unfilter(row[0], row + 1, prev, stride, channels)) return false;
    const uint8_t* s = row + 1;
    uint8_t* o = rgba + y * width * 4;
    if (channels == 4) {
      std::memcpy(o, s, stride);
    } else {
      for (size_t x = 0; x < width; ++x, s += 3, o += 4) {
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        o[3] = 255;
      }
    }
    prev = row + 1;
  }
  return true;
}

}  // namespace

bool decode_plain_png(const uint8_t* data, size_t size, uint8_t* rgba) {
  auto p = read_plain(data, size);
  if (!p) return false;
  const size_t width = p->size.width, height = p->size.height;
  const size_t row_bytes = width * p->channels + 1;
  const size_t rows_bytes = height * row_bytes;
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[rows_bytes]);
  if (!rows) return false;
  if (!inflate_strips(*p, rows.get(), row_bytes) &&
      !inflate_whole(*p, rows.get(), rows_bytes))
    return false;

  // Rows filtered with none or SUB (as the program writes them) do not depend on the row above:
  // bands of them are undone side by side. Any other filter undoes the rows in order.
  bool independent = true;
  for (size_t y = 0; y < height && independent; ++y) independent = rows[y * row_bytes] <= 1;
  if (!independent) return rows_to_rgba(rows.get(), 0, height, width, p->channels, rgba);
  const size_t band = std::max<size_t>(64, (height + 31) / 32);
  std::atomic<bool> ok{true};
  parallel_for((height + band - 1) / band, decode_threads(), [&](size_t b) {
    const size_t first = b * band, last = std::min(height, first + band);
    if (!rows_to_rgba(rows.get(), first, last, width, p->channels, rgba)) ok = false;
  });
  return ok;
}

}  // namespace pixmaron
