#include "screenshot/image.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "common/base64.hpp"

namespace pixmaron::screenshot {

namespace {

struct PngWriter {
  std::vector<uint8_t>* out;
  std::string error;
};

void png_write_to_vector(png_structp png, png_bytep data, png_size_t len) {
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  w->out->insert(w->out->end(), data, data + len);
}
void png_flush_noop(png_structp) {}

void png_error_to_text(png_structp png, png_const_charp msg) {
  auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
  if (w) w->error = msg ? msg : "PNG encoder error";
  png_longjmp(png, 1);
}
void png_warning_ignore(png_structp, png_const_charp) {}

}  // namespace

Result<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0)
    return err(std::string("Invalid image dimensions: zero width or height"));
  if (!image.complete()) return err(std::string("Image buffer is smaller than its dimensions"));
  if (image.width > PNG_USER_WIDTH_MAX || image.height > PNG_USER_HEIGHT_MAX)
    return err(std::string("Image dimensions exceed the PNG encoder's limits"));

  std::vector<uint8_t> out;
  // One reservation of the raw size: screen content rarely compresses worse than that.
  out.reserve(static_cast<size_t>(RgbaImage::byte_size(image.width, image.height) + 1024));
  PngWriter writer{&out, {}};

  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, png_error_to_text, png_warning_ignore);
  if (!png) return err(std::string("Failed to create PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return err(std::string("Failed to create PNG encoder"));
  }
  std::vector<png_bytep> rows(image.height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return err(writer.error.empty() ? std::string("PNG encoder error") : writer.error);
  }
  png_set_write_fn(png, &writer, png_write_to_vector, png_flush_noop);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 1 with the SUB filter: several times faster than the defaults, and screen content
  // (flat areas, text) still compresses well.
  png_set_compression_level(png, 1);
  png_set_compression_mem_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  const size_t stride = size_t(image.width) * 4;
  for (uint32_t r = 0; r < image.height; ++r)
    rows[r] = const_cast<png_bytep>(image.pixels.data() + stride * r);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<std::string, std::string> encode_png_base64(const RgbaImage& image) {
  auto png = encode_png(image);
  if (!png) return err(std::move(png).error());
  return base64_encode(*png);
}

std::string png_data_url(const std::string& base64) { return kPngDataUrlPrefix + base64; }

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
