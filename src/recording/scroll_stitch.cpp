/*
 * Joins overlapping scroll frames into one tall image and encodes it as PNG. For each frame,
 * plan_stitch looks for the bottom strip of the last placed frame in a grey copy of the new one,
 * and the position found tells which rows are new. stitch_scroll_frames then copies just those
 * rows into one buffer, and libpng writes it into a vector. run_scroll_stitch_job is the entry for
 * a worker and turns exceptions into error texts. The triangle resampling serves the matching of
 * wide frames and is also offered for RGBA images.
 */
#include "recording/scroll_stitch.hpp"

#include <png.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixmaron::recording {

namespace {

// Luminance weights: the Y row of the RGB → XYZ matrix of the BT.709 primaries and white point.
struct LumaWeights {
  float r, g, b;
};

// Solves the 3 × 3 system by Cramer's rule. The middle row is all ones, so the solution is each
// primary's share of the white point's Y: about 0.2126, 0.7152 and 0.0722, which add up to 1 and
// so keep white at 255.
LumaWeights derive_luma_weights() {
  const double xr = 0.64, yr = 0.33, xg = 0.30, yg = 0.60, xb = 0.15, yb = 0.06;
  const double xw = 0.31272, yw = 0.32903;
  // Columns: XYZ of each primary with Y = 1; solve M · s = white.
  const double m[3][3] = {{xr / yr, xg / yg, xb / yb},
                          {1.0, 1.0, 1.0},
                          {(1 - xr - yr) / yr, (1 - xg - yg) / yg, (1 - xb - yb) / yb}};
  const double w[3] = {xw / yw, 1.0, (1 - xw - yw) / yw};
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det3(m);
  double s[3];
  for (int c = 0; c < 3; ++c) {
    double t[3][3];
    std::memcpy(t, m, sizeof t);
    // Replaces column c by the white point; the ratio of the two determinants is that primary's
    // factor.
    for (int r = 0; r < 3; ++r) t[r][c] = w[r];
    s[c] = det3(t) / d;
  }
  return {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2])};
}

const LumaWeights& luma_weights() {
  // Computed on first use and then shared; the language makes this initialisation safe across
  // threads.
  static const LumaWeights w = derive_luma_weights();
  return w;
}

// Clamps before the cast, because converting an out-of-range float to uint8_t is undefined. Halves
// round up here: 127.5 becomes 128.
uint8_t to_byte(float v) {
  float r = std::round(std::clamp(v, 0.0f, 255.0f));
  return static_cast<uint8_t>(r);
}

// Contribution of source indices to one target index of a 1-D triangle resampling.
struct Taps {
  // weights[k] belongs to source index first + k.
  uint32_t first = 0;
  std::vector<float> weights;
};

// Shrinking 4 samples to 2 gives ratio 2 and support 2. Target 0 is centred at u = 1, so sources
// 0, 1 and 2 get 0.75, 0.75 and 0.25, which are divided by their sum 1.75. Both sizes must be
// above zero.
std::vector<Taps> triangle_taps(uint32_t n, uint32_t t) {
  std::vector<Taps> taps(t);
  const float ratio = static_cast<float>(n) / static_cast<float>(t);
  // When enlarging, the triangle keeps a half-width of one source sample, so the result blends
  // neighbouring samples.
  const float support = std::max(ratio, 1.0f);
  for (uint32_t j = 0; j < t; ++j) {
    const float u = (static_cast<float>(j) + 0.5f) * ratio;
    int64_t lo = static_cast<int64_t>(std::floor(u - support));
    lo = std::clamp<int64_t>(lo, 0, int64_t(n) - 1);
    int64_t hi = static_cast<int64_t>(std::ceil(u + support));
    // At least one source index remains for each target, even at the borders.
    hi = std::clamp<int64_t>(hi, lo + 1, int64_t(n));
    Taps& tp = taps[j];
    tp.first = static_cast<uint32_t>(lo);
    float sum = 0;
    for (int64_t i = lo; i < hi; ++i) {
      // Sample i has its centre at i + 0.5, so u is moved back by half a sample before the
      // distance is taken.
      float x = (static_cast<float>(i) - (u - 0.5f)) / support;
      float wgt = std::max(0.0f, 1.0f - std::fabs(x));
      tp.weights.push_back(wgt);
      sum += wgt;
    }
    // Taps cut off at a border would add up to less than the full weight and darken the edge;
    // dividing by the sum prevents that.
    if (sum != 0)
      for (float& wgt : tp.weights) wgt /= sum;
  }
  return taps;
}

// One target row of the column pass: the weighted sum of the source rows under the taps, in
// float, row by row in tap order. Four values at a time where the processor has SSE2; each lane
// computes exactly what the scalar loop computes (a product, then a sum), so the results match.
void column_pass(const uint8_t* src, size_t row_stride, const Taps& tp, size_t n, float* row) {
  std::fill_n(row, n, 0.0f);
  for (size_t k = 0; k < tp.weights.size(); ++k) {
    // Steps by row_stride rather than n, so rows with padding at their end are read correctly.
    const uint8_t* s = src + (size_t(tp.first) + k) * row_stride;
    const float wgt = tp.weights[k];
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 wv = _mm_set1_ps(wgt);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      // Interleaving with zeros widens the bytes to 16 and then 32 bits, as the conversion to
      // float needs 32-bit integers.
      const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
      const __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                            _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
      for (int j = 0; j < 4; ++j) {
        float* r = row + i + size_t(j) * 4;
        _mm_storeu_ps(r, _mm_add_ps(_mm_loadu_ps(r), _mm_mul_ps(wv, _mm_cvtepi32_ps(q[j]))));
      }
    }
#endif
    // Continues where the vector loop stopped: with n = 20, it handles the last 4 values. Without
    // SSE2 it does the whole row.
    for (; i < n; ++i) row[i] += wgt * s[i];
  }
}

#if defined(__SSE2__)
// to_byte for four values: clamped to 0…255 and rounded half away from zero. The fraction
// v - trunc(v) is exact in float, so comparing it with 0.5 rounds as std::round does.
__m128i to_bytes4(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  // 12.5 is cut to 12 with a fraction of 0.5, so it becomes 13; 12.25 stays 12.
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f)));
  return _mm_sub_epi32(t, up);  // the mask is -1 where the value rounds up
}
#endif

// Separable triangle resampling of `channels` interleaved byte channels: columns first, one
// target row at a time through a row buffer (the same sums as a whole intermediate image, without
// holding one). Source rows are `row_stride` bytes apart.
std::vector<uint8_t> resize_triangle(const uint8_t* src, size_t row_stride, uint32_t w,
                                     uint32_t h, int channels, uint32_t nw, uint32_t nh,
                                     std::vector<uint8_t> out = {}) {
  // A buffer passed in is reused, and one with enough capacity saves an allocation.
  out.resize(size_t(nw) * nh * channels);
  // Must precede triangle_taps, which would divide by a zero target size or clamp to an upper
  // bound of -1 for an empty source.
  if (w == 0 || h == 0 || nw == 0 || nh == 0) return out;
  const auto vtaps = triangle_taps(h, nh);
  const auto htaps = triangle_taps(w, nw);
  const size_t n = size_t(w) * channels;
  // Holds one target row at full source width, unrounded; rounding happens once, after the row
  // pass.
  std::vector<float> row(n);
  for (uint32_t y = 0; y < nh; ++y) {
    column_pass(src, row_stride, vtaps[y], n, row.data());
    uint8_t* o = &out[size_t(y) * nw * channels];
#if defined(__SSE2__)
    // One RGBA pixel fills one register exactly, so all four channels are summed together with no
    // remainder to handle.
    if (channels == 4) {
      for (uint32_t x = 0; x < nw; ++x) {
        const Taps& tp = htaps[x];
        const float* p = row.data() + size_t(tp.first) * 4;
        __m128 acc = _mm_setzero_ps();
        for (size_t k = 0; k < tp.weights.size(); ++k)
          acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(tp.weights[k]), _mm_loadu_ps(p + k * 4)));
        const __m128i b = to_bytes4(acc);
        // The values already lie in 0…255, so the saturating packs just narrow them. The pixel
        // ends up in the lowest four bytes, and memcpy stores it without an alignment requirement.
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(b, b), _mm_setzero_si128());
        const int32_t px = _mm_cvtsi128_si32(packed);
        std::memcpy(o + size_t(x) * 4, &px, 4);
      }
      continue;
    }
#endif
    // Used for grey images, and for RGBA where SSE2 is absent.
    for (uint32_t x = 0; x < nw; ++x) {
      const Taps& tp = htaps[x];
      for (int c = 0; c < channels; ++c) {
        float acc = 0;
        for (size_t k = 0; k < tp.weights.size(); ++k)
          acc += tp.weights[k] * row[(size_t(tp.first) + k) * channels + c];
        o[size_t(x) * channels + c] = to_byte(acc);
      }
    }
  }
  return out;
}

// The rectangle must lie inside the image; nothing is checked here, and plan_stitch works out its
// crops accordingly.
GreyImage crop_grey(const GreyImage& img, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  GreyImage out{w, h, std::vector<uint8_t>(size_t(w) * h)};
  for (uint32_t r = 0; r < h; ++r)
    std::memcpy(&out.pixels[size_t(r) * w], &img.pixels[(size_t(y) + r) * img.width + x], w);
  return out;
}

}  // namespace

// Alpha is not read. Pure green gives about 0.7152 × 255 = 182.4 and so 182.
GreyImage to_grey(const uint8_t* rgba, uint32_t width, uint32_t height) {
  const LumaWeights& k = luma_weights();
  const float inv = 1.0f / 255.0f;
  GreyImage out{width, height, std::vector<uint8_t>(size_t(width) * height)};
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    const uint8_t* p = rgba + i * 4;
    float r = p[0] * inv, g = p[1] * inv, b = p[2] * inv;
    // The three products are added one at a time in a fixed order; float sums depend on the order,
    // and a changed one could shift a pixel by one step.
    float y = k.r * r;
    y += k.g * g;
    y += k.b * b;
    out.pixels[i] = to_byte(255.0f * y);
  }
  return out;
}

GreyImage resize_grey_triangle(const GreyImage& src, uint32_t new_w, uint32_t new_h) {
  return {new_w, new_h,
          resize_triangle(src.pixels.data(), src.width, src.width, src.height, 1, new_w, new_h)};
}

std::vector<uint8_t> resize_rgba_triangle(const uint8_t* rgba, uint32_t w, uint32_t h,
                                          uint32_t new_w, uint32_t new_h, size_t row_stride,
                                          std::vector<uint8_t> storage) {
  // A stride of 0 stands for tightly packed rows of w × 4 bytes.
  return resize_triangle(rgba, row_stride ? row_stride : size_t(w) * 4, w, h, 4, new_w, new_h,
                         std::move(storage));
}

// Scores each position of the template by the sum of products divided by the root of both sums of
// squares. No mean is subtracted, so a uniform change of brightness does not matter: template {1,
// 2} on {2, 4} gives 10 / sqrt(5 × 20) = 1. The map is in row order, one score per position.
std::vector<float> ncc_score_map(const GreyImage& search, const GreyImage& templ) {
  // These two checks also protect the unsigned subtractions below, which would wrap for a template
  // larger than the image.
  if (search.width < templ.width)
    throw std::runtime_error("image width must be greater than or equal to template width");
  if (search.height < templ.height)
    throw std::runtime_error("image height must be greater than or equal to template height");
  const uint32_t tw = templ.width, th = templ.height;
  const uint32_t mw = search.width - tw + 1, mh = search.height - th + 1;
  std::vector<float> tf(templ.pixels.begin(), templ.pixels.end());
  float t_sq = 0;
  for (float t : tf) t_sq += t * t;
  std::vector<float> map(size_t(mw) * mh);
  for (uint32_t y = 0; y < mh; ++y) {
    for (uint32_t x = 0; x < mw; ++x) {
      float cross = 0, i_sq = 0;
      for (uint32_t j = 0; j < th; ++j) {
        const uint8_t* row = &search.pixels[(size_t(y) + j) * search.width + x];
        const float* trow = &tf[size_t(j) * tw];
        for (uint32_t i = 0; i < tw; ++i) {
          float v = row[i];
          cross += trow[i] * v;
          i_sq += v * v;
        }
      }
      float prod = i_sq * t_sq;
      // If the window or the template is entirely black, the product is 0 and so is cross. The
      // score is then 0, which plan_stitch treats as no match.
      map[size_t(y) * mw + x] = prod > 0 ? cross / std::sqrt(prod) : cross;
    }
  }
  return map;
}

// Each entry names a frame by its index in `frames`, with the first row to copy and the number of
// rows. Every frame is compared with the last one placed, which is not always the one just before
// it. `height` is the height assumed for all frames.
std::vector<StitchPlacement> plan_stitch(const std::vector<const ScrollFrame*>& frames,
                                         uint32_t height) {
  std::vector<StitchPlacement> plan;
  if (frames.empty()) return plan;
  plan.push_back({0, 0, height});
  size_t prev = 0;
  for (size_t c = 1; c < frames.size(); ++c) {
    const ScrollFrame& p = *frames[prev];
    const ScrollFrame& cur = *frames[c];
    // The fallback when no overlap can be established: the frame is added whole, which may repeat
    // rows but loses none, and becomes the new reference.
    auto keep_whole = [&] {
      plan.push_back({c, 0, height});
      prev = c;
    };
    const uint32_t pw = p.width, ph = p.height;
    // The strip is two fifths of the reference frame's height, at most 100 rows: 80 for a height
    // of 200, 100 for a height of 1000.
    const uint32_t g = std::min<uint32_t>(uint32_t(uint64_t(2) * ph / 5), 100);
    // Frames under 40 rows are too low for matching; at 40 the strip has 16 rows.
    if (uint64_t(2) * ph < 80) {
      keep_whole();
      continue;
    }
    // Leaves out about a tenth of the width on each side. 1.0 - 0.8 is slightly below 0.2 in
    // double, so a width of 1000 gives 99 rather than 100 and a strip of 802. Writing the factor
    // as 0.1 would shift such cases by a pixel.
    const uint32_t m = static_cast<uint32_t>(std::floor(pw * (1.0 - 0.8) * 0.5));
    const int64_t s_signed = int64_t(pw) - 2 * int64_t(m);
    const uint32_t s = s_signed < 0 ? 0 : static_cast<uint32_t>(s_signed);
    // A width of 37 leaves 31 columns and is not matched.
    if (s < 32) {
      keep_whole();
      continue;
    }
    GreyImage pg = to_grey(p.rgba.data(), p.width, p.height);
    GreyImage cg = to_grey(cur.rgba.data(), cur.width, cur.height);
    // Halving both images leaves a quarter of the strip's pixels to compare and about half the
    // rows to try, at the price of finding the overlap only to within two rows.
    const bool halved = pw > 800;
    uint32_t g2 = g, m2 = m, s2 = s;
    if (halved) {
      pg = resize_grey_triangle(pg, pg.width / 2, pg.height / 2);
      cg = resize_grey_triangle(cg, cg.width / 2, cg.height / 2);
      g2 = g / 2, m2 = m / 2, s2 = s / 2;
    }
    // Taken from the bottom of the reference frame, since after scrolling down that content
    // reappears higher up in the next frame.
    GreyImage templ = crop_grey(pg, m2, pg.height - g2, s2, g2);
    // Limited to the current width so that the subtraction in the next line cannot wrap when this
    // frame is narrower.
    const uint32_t x1 = std::min(cg.width, m2);
    GreyImage search = crop_grey(cg, x1, 0, std::min(cg.width - x1, s2), cg.height);
    std::vector<float> map = ncc_score_map(search, templ);
    const uint32_t mw = search.width - templ.width + 1;
    float best = -FLT_MAX;
    size_t best_at = 0;
    // The strict comparison keeps the first of equal scores, which is the topmost position.
    for (size_t i = 0; i < map.size(); ++i)
      if (map[i] > best) best = map[i], best_at = i;
    // Too weak a match is treated as no overlap.
    if (best < 0.85f) {
      keep_whole();
      continue;
    }
    const uint32_t y = static_cast<uint32_t>(best_at / mw);
    // New content begins just below the matched strip. With g = 100 and a match at row 300, the
    // start is 400; in a halved image the same place is found at row 150, giving 100 + 2 × 150 =
    // 400. At a height of 1000, 600 rows are new.
    const uint32_t start = halved ? g + 2 * y : g + y;
    const uint32_t rows = start >= height ? 0 : height - start;
    // A frame whose new part starts at row 700 of 1000 is skipped at a score of 0.96 but adds its
    // 300 rows at 0.90. After a skip the reference stays, so the unused rows are found again in a
    // later frame.
    const bool mostly_overlapping =
        static_cast<double>(start) / static_cast<double>(cur.height) > 0.65 && best > 0.95f;
    if (rows < 8 || mostly_overlapping) continue;  // nothing new enough: compare the next frame
    plan.push_back({c, start, rows});
    prev = c;
  }
  return plan;
}

// ---- PNG ----

namespace {

// Serves as both the output and the error pointer of libpng. The text lives in a fixed array
// outside write_png_rows, so it survives the jump out of libpng.
struct PngSink {
  std::vector<uint8_t>* out;
  char error[256];
};

void png_write_to_vector(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + len);
}
// The bytes are already in the vector, so there is nothing to flush.
void png_flush_nothing(png_structp) {}
void png_error_to_sink(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  // Copied before the jump, and cut to 255 characters if longer.
  std::snprintf(sink->error, sizeof sink->error, "%s", msg ? msg : "unknown error");
  // libpng requires that an error handler does not return; this goes back to the setjmp in
  // write_png_rows.
  png_longjmp(png, 1);
}
// Replaces libpng's default handler, which prints warnings to stderr.
void png_warning_ignore(png_structp, png_const_charp) {}

// Only plain data lives in this frame: libpng reports errors by longjmp.
bool write_png_rows(PngSink* sink, const uint8_t* rgba, uint32_t w, uint32_t h) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, png_error_to_sink, png_warning_ignore);
  if (!png) {
    std::snprintf(sink->error, sizeof sink->error, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->error, sizeof sink->error, "out of memory");
    return false;
  }
  // Set before the first call that may raise an error. png and info do not change after this
  // point, so their values are still valid when a jump lands here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, png_write_to_vector, png_flush_nothing);
  // Lifts libpng's default limit of one million rows, which a long scroll capture could exceed.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fixes one filter for all rows instead of letting libpng try several: each byte is stored as
  // its difference from the same channel of the pixel to the left.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba + size_t(y) * w * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Rows must be tightly packed. A buffer of the wrong length throws, whereas a zero dimension or a
// libpng failure comes back as an error text.
Result<std::vector<uint8_t>, std::string> encode_stitched_png(const uint8_t* rgba, size_t len,
                                                              uint32_t width, uint32_t height) {
  const uint64_t expected = uint64_t(width) * height * 4;
  if (len != expected)
    throw std::runtime_error("Invalid buffer length: expected " + std::to_string(expected) +
                             " got " + std::to_string(len) + " for " + std::to_string(width) + "x" +
                             std::to_string(height) + " image");
  if (width == 0 || height == 0)
    return err(std::string("PNG encode error: image width and height must be greater than zero"));
  std::vector<uint8_t> out;
  // A starting guess of a quarter of the raw size, at most 64 MiB: 1000 × 2000 pixels reserve
  // 2,001,024 bytes. The vector still grows if the PNG turns out larger.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(expected / 4 + 1024, 64u << 20)));
  PngSink sink{&out, {0}};
  if (!write_png_rows(&sink, rgba, width, height))
    return err(std::string("PNG encode error: ") + sink.error);
  return out;
}

// ---- the stitch ----

Result<std::vector<uint8_t>, std::string> stitch_scroll_frames(
    const std::vector<ScrollFrame>& frames) {
  // The product of two 32-bit sizes fits into 64 bits, but four times that may not; such a frame
  // yields no value and counts as invalid.
  auto exact_bytes = [](const ScrollFrame& f) -> std::optional<uint64_t> {
    uint64_t n = uint64_t(f.width) * f.height;
    if (f.width != 0 && n / f.width != f.height) return std::nullopt;
    if (n > std::numeric_limits<uint64_t>::max() / 4) return std::nullopt;
    return n * 4;
  };
  if (frames.empty()) return err("No frames to stitch");
  if (frames.size() == 1) {
    const ScrollFrame& f = frames[0];
    auto need = exact_bytes(f);
    if (!need || f.rgba.size() < *need) return err("Failed to create image from frame");
    return encode_stitched_png(f.rgba.data(), f.rgba.size(), f.width, f.height);
  }
  // Frames whose byte count does not match their size are dropped without an error. The pointers
  // refer into `frames`, and the plan's frame_index counts in this list, not in the original one.
  std::vector<const ScrollFrame*> kept;
  for (const auto& f : frames) {
    auto need = exact_bytes(f);
    if (need && f.rgba.size() == *need) kept.push_back(&f);
  }
  if (kept.empty()) return err("No valid frames after decoding");
  if (kept.size() == 1)
    return encode_stitched_png(kept[0]->rgba.data(), kept[0]->rgba.size(), kept[0]->width,
                               kept[0]->height);

  // The output takes its size from the first frame that survived conversion.
  const uint32_t W = kept[0]->width, H = kept[0]->height;
  std::vector<StitchPlacement> plan = plan_stitch(kept, H);
  uint64_t total_rows = 0;
  for (const auto& pl : plan) total_rows += pl.row_count;
  // PNG heights must fit into 32 bits, and the byte count into size_t; checking the factors in
  // this order keeps the test itself from overflowing.
  if (total_rows > std::numeric_limits<uint32_t>::max() ||
      uint64_t(W) * total_rows > std::numeric_limits<uint64_t>::max() / 4 ||
      uint64_t(W) * total_rows * 4 > std::numeric_limits<size_t>::max())
    throw std::runtime_error("stitched image is too large");
  // Filled with zeros, so any pixel that no frame covers stays fully transparent.
  std::vector<uint8_t> out(static_cast<size_t>(uint64_t(W) * total_rows * 4), 0);
  uint64_t offset = 0;
  for (const auto& pl : plan) {
    if (pl.row_count == 0) continue;
    const ScrollFrame& f = *kept.at(pl.frame_index);
    // Wider frames are cut on the right; narrower ones leave the rest of the row transparent.
    const uint32_t copy_w = std::min(W, f.width);
    // The plan counts with the first frame's height, so a shorter frame may have fewer rows than
    // planned. This limit prevents reading past its end.
    const uint32_t avail = pl.first_row >= f.height ? 0 : f.height - pl.first_row;
    for (uint32_t k = 0; k < pl.row_count && k < avail; ++k) {
      const uint8_t* src = &f.rgba[(size_t(pl.first_row) + k) * f.width * 4];
      uint8_t* dst = &out[(offset + k) * W * 4];
      std::memcpy(dst, src, size_t(copy_w) * 4);
    }
    // Advances by the planned count even if fewer rows were copied. If H is 1000 and a frame of
    // 900 rows is placed whole, 100 transparent rows follow it.
    offset += pl.row_count;
  }
  return encode_stitched_png(out.data(), out.size(), W, static_cast<uint32_t>(total_rows));
}

// No exception leaves this function, so size mismatches, oversized results and failed allocations
// all reach the worker's owner as an error text.
Result<std::vector<uint8_t>, std::string> run_scroll_stitch_job(
    const std::vector<ScrollFrame>& frames) {
  try {
    return stitch_scroll_frames(frames);
  } catch (const std::exception& e) {
    std::string what = e.what();
    if (what.empty()) return err(std::string("Unknown stitching panic"));
    return err("Scroll stitching panic: " + what);
  } catch (...) {
    return err(std::string("Unknown stitching panic"));
  }
}

}  // namespace pixmaron::recording
