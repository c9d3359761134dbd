#include "app/image_export.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/webp_encoder.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "core/command.hpp"
#include "core/file_ops.hpp"
#include "screenshot/image.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::app {

// The atomic writer of the save_file command, which the save commands here use too.
using core::save_file;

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

namespace {

// A baseline JPEG of `rows` rows of the image from `row0`, on the calling thread.
Result<std::vector<uint8_t>> jpeg_of_rows(const PixelImage& image, uint32_t row0, uint32_t rows,
                                          int quality) {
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
  c.image_height = rows;
  // The fourth byte of each pixel is skipped: alpha does not reach the file.
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(image.width) * 4;
  const uint8_t* first = image.data + stride * row0;
  while (c.next_scanline < c.image_height) {
    JSAMPROW lines[16];
    JDIMENSION n = std::min<JDIMENSION>(16, c.image_height - c.next_scanline);
    for (JDIMENSION k = 0; k < n; ++k)
      lines[k] = const_cast<JSAMPROW>(first + stride * (c.next_scanline + k));
    jpeg_write_scanlines(&c, lines, n);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + out_size);
  std::free(out);
  return bytes;
}

// Where a JPEG written by jpeg_of_rows has its SOS marker and where its entropy-coded data
// starts (that data runs up to the closing EOI); none when the file is not laid out so.
struct JpegLayout {
  size_t sos = 0, data = 0;
};
std::optional<JpegLayout> jpeg_layout(const std::vector<uint8_t>& f) {
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8 || f[f.size() - 2] != 0xFF ||
      f[f.size() - 1] != 0xD9)
    return std::nullopt;
  size_t at = 2;
  while (at + 4 <= f.size() && f[at] == 0xFF) {
    const size_t length = size_t(f[at + 2]) << 8 | f[at + 3];
    if (length < 2 || at + 2 + length > f.size() - 2) return std::nullopt;
    if (f[at + 1] == 0xDA) return JpegLayout{at, at + 2 + length};
    at += 2 + length;
  }
  return std::nullopt;
}

// Chroma is sampled 2 x 2 (the library's default), so a minimum coded unit is 16 pixels a side.
constexpr uint32_t kMcuSide = 16;
// Images below this many pixels are encoded on the calling thread alone.
constexpr uint64_t kJpegStripMinPixels = 1u << 19;
constexpr unsigned kMaxJpegThreads = 8;

}  // namespace

// Large images are encoded in bands of whole MCU rows on several threads, each band as a JPEG of
// its own, and the bands' entropy-coded data is joined with restart markers between them: a
// restart interval of one band's MCUs makes every band start afresh (DC prediction reset, byte
// aligned), exactly as the bands were encoded, so the joined file is one standard baseline JPEG
// that decodes to the same pixels as a single pass would give.
Result<std::vector<uint8_t>> encode_jpeg(const PixelImage& image, int quality) {
  if (auto bad = check_pixel_image(image)) return err("Failed to encode JPEG: " + *bad);
  if (image.width > kJpegMaxDimension || image.height > kJpegMaxDimension)
    return err("Failed to encode JPEG: the image is larger than 65500 pixels a side");
  const uint32_t mcu_cols = (image.width + kMcuSide - 1) / kMcuSide;
  const uint32_t mcu_rows = (image.height + kMcuSide - 1) / kMcuSide;
  const unsigned threads =
      std::min(kMaxJpegThreads, std::max(1u, std::thread::hardware_concurrency()));
  if (threads < 2 || uint64_t(image.width) * image.height < kJpegStripMinPixels)
    return jpeg_of_rows(image, 0, image.height, quality);
  // The restart interval is a 16-bit count of MCUs.
  const uint32_t band_rows =
      std::min((mcu_rows + threads - 1) / threads, std::max<uint32_t>(1, 65535 / mcu_cols));
  const uint32_t bands = (mcu_rows + band_rows - 1) / band_rows;
  if (bands < 2) return jpeg_of_rows(image, 0, image.height, quality);

  std::vector<std::optional<Result<std::vector<uint8_t>>>> parts(bands);
  std::atomic<uint32_t> next{0};
  auto work = [&] {
    for (uint32_t i; (i = next.fetch_add(1)) < bands;) {
      const uint32_t row0 = i * band_rows * kMcuSide;
      const uint32_t rows = std::min(image.height - row0, band_rows * kMcuSide);
      parts[i] = jpeg_of_rows(image, row0, rows, quality);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned k = 1; k < std::min<unsigned>(threads, bands); ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads: the calling thread encodes what is left
    }
  }
  work();
  for (auto& t : helpers) t.join();

  std::vector<JpegLayout> layouts;
  size_t total = 64;
  for (auto& part : parts) {
    if (!part->ok()) return err(part->error());
    auto layout = jpeg_layout(**part);
    if (!layout) return jpeg_of_rows(image, 0, image.height, quality);
    layouts.push_back(*layout);
    total += (*part)->size();
  }
  const std::vector<uint8_t>& head = **parts[0];
  std::vector<uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), head.begin(), head.begin() + ptrdiff_t(layouts[0].sos));
  // The frame header of the first band names the whole image's height.
  for (size_t at = 2; at + 4 <= out.size();) {
    const size_t length = size_t(out[at + 2]) << 8 | out[at + 3];
    if (out[at + 1] == 0xC0 && length >= 7) {
      out[at + 5] = uint8_t(image.height >> 8);
      out[at + 6] = uint8_t(image.height);
    }
    at += 2 + length;
  }
  const uint32_t interval = band_rows * mcu_cols;
  const uint8_t dri[6] = {0xFF, 0xDD, 0, 4, uint8_t(interval >> 8), uint8_t(interval)};
  out.insert(out.end(), dri, dri + 6);
  out.insert(out.end(), head.begin() + ptrdiff_t(layouts[0].sos),
             head.begin() + ptrdiff_t(layouts[0].data));
  for (uint32_t i = 0; i < bands; ++i) {
    const std::vector<uint8_t>& band = **parts[i];
    out.insert(out.end(), band.begin() + ptrdiff_t(layouts[i].data), band.end() - 2);
    if (i + 1 < bands) {
      out.push_back(0xFF);
      out.push_back(uint8_t(0xD0 + i % 8));  // RST0 … RST7 in turn
    }
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

Result<std::vector<uint8_t>> encode_pixels(const PixelImage& image, PixelFormat format,
                                           std::optional<double> quality,
                                           const std::atomic<bool>* abandon) {
  if (auto bad = check_pixel_image(image)) return err(*bad);
  switch (format) {
    case PixelFormat::Jpeg:
      return encode_jpeg(image, jpeg_quality(quality));
    case PixelFormat::Webp:
      // A save waits for this encoder: effort 0 takes about a third of the time of the default
      // 4, at the same quality (the same or a slightly better PSNR on screen content) for a file
      // about 7 per cent larger.
      return encode_webp(image.data, image.width, image.height, webp_quality(quality), 0,
                         std::min(8u, std::max(1u, std::thread::hardware_concurrency())), abandon);
    case PixelFormat::Png:
      break;
  }
  // Straight from the page's pixels; an opaque image (most screenshots on a background) as RGB.
  auto png = screenshot::encode_png(
      screenshot::RgbaView{image.width, image.height, image.data, image.size}, true);
  if (!png.ok()) return err("Failed to encode PNG: " + png.error());
  return std::move(*png);
}

namespace {

using Encoded = std::shared_future<Result<std::vector<uint8_t>>>;

struct PreparedImage {
  std::string id;
  Encoded png;
  // The save's format when it is JPEG or WebP, with the quality it was encoded at.
  std::optional<PixelFormat> lossy_format;
  std::optional<double> quality;
  Encoded lossy;
  // Set once a newer image replaces this one.
  std::shared_ptr<std::atomic<bool>> replaced = std::make_shared<std::atomic<bool>>(false);
};

std::mutex g_prepared_mutex;
std::shared_ptr<const PreparedImage> g_prepared;

// Runs one encoding of the shared pixels on the blocking pool.
Encoded encode_in_background(std::shared_ptr<const std::vector<uint8_t>> pixels, uint32_t width,
                             uint32_t height, PixelFormat format, std::optional<double> quality,
                             std::shared_ptr<std::atomic<bool>> abandon) {
  auto task = std::make_shared<std::packaged_task<Result<std::vector<uint8_t>>()>>(
      [pixels, width, height, format, quality, abandon] {
        return encode_pixels(PixelImage{width, height, pixels->data(), pixels->size()}, format,
                             quality, abandon.get());
      });
  Encoded done = task->get_future().share();
  shell::spawn_blocking([task] { (*task)(); });
  return done;
}

}  // namespace

void prepare_image(std::string id, std::vector<uint8_t> pixels, uint32_t width, uint32_t height,
                   PixelFormat format, std::optional<double> quality) {
  auto image = std::make_shared<PreparedImage>();
  image->id = std::move(id);
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
  image->png =
      encode_in_background(shared, width, height, PixelFormat::Png, std::nullopt, image->replaced);
  if (format != PixelFormat::Png) {
    image->lossy_format = format;
    image->quality = quality;
    image->lossy = encode_in_background(shared, width, height, format, quality, image->replaced);
  }
  std::lock_guard lock(g_prepared_mutex);
  if (g_prepared) g_prepared->replaced->store(true);
  g_prepared = std::move(image);
}

Result<std::vector<uint8_t>> prepared_image_bytes(const std::string& id, PixelFormat format,
                                                  std::optional<double> quality) {
  std::shared_ptr<const PreparedImage> image;
  {
    std::lock_guard lock(g_prepared_mutex);
    image = g_prepared;
  }
  if (!image || image->id != id) return err("No prepared image " + id);
  Encoded encoded;
  if (format == PixelFormat::Png) {
    encoded = image->png;
  } else if (image->lossy_format == format && image->quality == quality) {
    encoded = image->lossy;
  } else {
    return err("The prepared image " + id + " is not encoded in this format");
  }
  // A copy of the bytes: the image stays prepared for the next save or copy.
  return encoded.get();
}

void wait_for_prepared_image(const std::string& id) {
  std::shared_ptr<const PreparedImage> image;
  {
    std::lock_guard lock(g_prepared_mutex);
    image = g_prepared;
  }
  if (!image || image->id != id) return;
  image->png.wait();
  if (image->lossy.valid()) image->lossy.wait();
}

void discard_prepared_image() {
  std::lock_guard lock(g_prepared_mutex);
  g_prepared.reset();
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
  auto png = encode_pixels(image, PixelFormat::Png, std::nullopt);
  if (!png.ok()) return pixmaron::clipboard::copy_image_to_clipboard(ctx.app, "", {}, {});
  return pixmaron::clipboard::copy_png_to_clipboard(ctx.app, std::move(*png));
}

// Takes the editor's pixels composed ahead of a save or copy and encodes them; answers null once
// the encodings have ended (a save or copy of the image, which the page asks for only after this
// answer, then finds it registered and encoded).
PIXMARON_COMMAND(prepare_image_pixels) {
  auto format = pixel_format_of(ctx.text("format"));
  if (!format) return err(json("Unsupported image format: " + ctx.text("format")));
  auto pixels = ctx.take_bytes("pixels");
  const uint32_t width = ctx.u32("width"), height = ctx.u32("height");
  if (auto bad = check_pixel_image(pixels_of(pixels, width, height))) return err(json(*bad));
  const std::string id = ctx.text("id");
  const auto quality = ctx.opt_f64("quality");
  prepare_image(id, std::move(pixels), width, height, *format, quality);
  wait_for_prepared_image(id);
  return json(nullptr);
}

// Writes a prepared image as save_image_pixels writes one it encodes (the same checks, atomic
// replacement, answer and errors); an unknown id fails with a text of its own, after which the
// page encodes the image anew.
PIXMARON_COMMAND(save_prepared_image) {
  auto format = pixel_format_of(ctx.text("format"));
  if (!format) return err(json("Unsupported image format: " + ctx.text("format")));
  auto encoded = prepared_image_bytes(ctx.text("id"), *format, ctx.opt_f64("quality"));
  if (!encoded.ok()) return err(json(encoded.error()));
  auto saved = save_file(ctx.text("path"), *encoded, ctx.opt_bool("overwrite").value_or(true));
  if (!saved.ok()) return err(json(saved.error()));
  return json(*saved);
}

// Delivers a prepared image's PNG as copy_image_to_clipboard does, with its answers; an unknown id
// fails with a text (not a clipboard failure object), after which the page encodes anew.
PIXMARON_COMMAND(copy_prepared_image_to_clipboard) {
  auto png = prepared_image_bytes(ctx.text("id"), PixelFormat::Png, std::nullopt);
  if (!png.ok()) return err(json(png.error()));
  return pixmaron::clipboard::copy_png_to_clipboard(ctx.app, std::move(*png));
}

}  // namespace pixmaron::app
