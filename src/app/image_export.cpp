#include "app/image_export.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "app/constants.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "core/command.hpp"
#include "core/file_ops.hpp"
#include "screenshot/image.hpp"

namespace pixmaron::app {

namespace {

// JPEG's largest width and height.
constexpr uint32_t kJpegMaxDimension = 65500;

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {};
};

void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  e->mgr.format_message(c, e->text);
  std::longjmp(e->jump, 1);
}

screenshot::RgbaImage to_rgba_image(const PixelImage& image) {
  screenshot::RgbaImage img;
  img.width = image.width;
  img.height = image.height;
  img.pixels.resize(image.size);
  std::memcpy(img.pixels.data(), image.data, image.size);
  return img;
}

}  // namespace

std::optional<PixelFormat> pixel_format_of(std::string_view name) {
  if (name == "png") return PixelFormat::Png;
  if (name == "jpeg" || name == "jpg") return PixelFormat::Jpeg;
  if (name == "webp") return PixelFormat::Webp;
  return std::nullopt;
}

std::optional<std::string> check_pixel_image(const PixelImage& image) {
  if (image.width == 0 || image.height == 0)
    return "Invalid image dimensions: zero width or height";
  const uint64_t want = uint64_t(image.width) * image.height * 4;
  if (image.size != want) {
    return "Pixel data of " + std::to_string(image.size) + " bytes does not fit an image of " +
           std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels (" +
           std::to_string(want) + " bytes)";
  }
  return std::nullopt;
}

int jpeg_quality(std::optional<double> quality) {
  double q = 92;
  if (quality && std::isfinite(*quality)) q = *quality <= 1.0 ? *quality * 100.0 : *quality;
  return std::clamp(static_cast<int>(std::lround(q)), 1, 100);
}

Result<std::vector<uint8_t>> encode_jpeg(const PixelImage& image, int quality) {
  if (auto bad = check_pixel_image(image)) return err("Failed to encode JPEG: " + *bad);
  if (image.width > kJpegMaxDimension || image.height > kJpegMaxDimension)
    return err("Failed to encode JPEG: the image is larger than 65500 pixels a side");
  jpeg_compress_struct c;
  JpegErrors errors;
  c.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    return err(std::string("Failed to encode JPEG: ") + errors.text);
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = image.width;
  c.image_height = image.height;
  // The fourth byte of each pixel is skipped: alpha does not reach the file.
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(image.width) * 4;
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[16];
    JDIMENSION n = std::min<JDIMENSION>(16, c.image_height - c.next_scanline);
    for (JDIMENSION k = 0; k < n; ++k)
      rows[k] = const_cast<JSAMPROW>(image.data + stride * (c.next_scanline + k));
    jpeg_write_scanlines(&c, rows, n);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + out_size);
  std::free(out);
  return bytes;
}

Result<std::vector<uint8_t>> encode_pixels(const PixelImage& image, PixelFormat format,
                                           std::optional<double> quality) {
  if (auto bad = check_pixel_image(image)) return err(*bad);
  switch (format) {
    case PixelFormat::Jpeg:
      return encode_jpeg(image, jpeg_quality(quality));
    case PixelFormat::Webp:
      // A save waits for this encoder: effort 2 takes about half the time of the default 4 for a
      // file a few per cent larger at the same quality.
      return encode_webp(image.data, image.width, image.height, webp_quality(quality), 2);
    case PixelFormat::Png:
      break;
  }
  auto png = screenshot::encode_png(to_rgba_image(image));
  if (!png.ok()) return err("Failed to encode PNG: " + png.error());
  return std::move(*png);
}

static PixelImage pixels_of(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height) {
  return {width, height, bytes.data(), bytes.size()};
}

// Encodes the page's pixels in the format and writes them as save_file writes bytes (the same
// checks, the same atomic replacement, the same answer and errors).
PIXMARON_COMMAND(save_image_pixels) {
  auto format = pixel_format_of(ctx.text("format"));
  if (!format) return err(json("Unsupported image format: " + ctx.text("format")));
  const auto pixels = ctx.take_bytes("pixels");
  auto encoded = encode_pixels(pixels_of(pixels, ctx.u32("width"), ctx.u32("height")), *format,
                               ctx.opt_f64("quality"));
  if (!encoded.ok()) return err(json(encoded.error()));
  auto saved = save_file(ctx.text("path"), *encoded, ctx.opt_bool("overwrite").value_or(true));
  if (!saved.ok()) return err(json(saved.error()));
  return json(*saved);
}

// Encodes the page's pixels as PNG and delivers them as copy_image_to_clipboard does, with its
// answers; pixels that cannot be encoded fail as an undecodable image would.
PIXMARON_COMMAND(copy_image_pixels_to_clipboard) {
  const auto pixels = ctx.take_bytes("pixels");
  const PixelImage image = pixels_of(pixels, ctx.u32("width"), ctx.u32("height"));
  if (check_pixel_image(image)) return pixmaron::clipboard::copy_image_to_clipboard(ctx.app, "", {}, {});
  auto png = pixmaron::screenshot::encode_png(to_rgba_image(image));
  if (!png.ok()) return pixmaron::clipboard::copy_image_to_clipboard(ctx.app, "", {}, {});
  return pixmaron::clipboard::copy_png_to_clipboard(ctx.app, std::move(*png));
}

}  // namespace pixmaron::app
