#include "app/webp_encoder.hpp"

#include <png.h>
#include <webp/encode.h>
#include <webp/types.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "core/command.hpp"

namespace pixmaron::app {

namespace {

// The WebP format's largest width and height.
constexpr uint32_t kWebpMaxDimension = 16383;
// Most pixels that one conversion takes on: it holds the RGBA image, the encoder's own copy and
// its working planes at once, some 12 bytes a pixel (8192 x 8192 stays under 1 GB).
constexpr uint64_t kWebpMaxPixels = 67108864;
// Images below this many pixels are imported on the calling thread alone.
constexpr uint64_t kBandedImportMinPixels = 1u << 19;

struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // straight alpha, rows top to bottom, width * 4 bytes each
};

Result<RgbaImage> decode_image(const std::vector<uint8_t>& bytes) {
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0) {
    return err("The image format could not be determined");
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string why = image.message;
    png_image_free(&image);
    return err(why);
  }
  image.format = PNG_FORMAT_RGBA;
  // Refuse what the encoder cannot take before allocating for it: the header alone may claim
  // any size up to 2^31 pixels a side.
  if (image.width > kWebpMaxDimension || image.height > kWebpMaxDimension ||
      static_cast<uint64_t>(image.width) * image.height > kWebpMaxPixels) {
    RgbaImage too_big;
    too_big.width = image.width;
    too_big.height = image.height;
    png_image_free(&image);
    return too_big;
  }
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return err(why);
  }
  return out;
}

const char* webp_error_text(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "bad picture dimension (at most 16383 x 16383 pixels)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "file too big";
    case VP8_ENC_ERROR_USER_ABORT:
      return "aborted";
    default:
      return "unknown error";
  }
}

// Imports opaque RGBA pixels into `picture` (width and height set, YUV storage) in bands of
// even rows on several threads: each band goes through WebPPictureImportRGBA as a picture of its
// own and its planes are copied into place. The colour conversion works on pairs of rows, so
// the planes are exactly what one import of the whole image gives. False when a band holds
// transparency (the whole image then needs an alpha plane) or memory or threads run out.
bool import_opaque_in_bands(WebPPicture* picture, const uint8_t* pixels, unsigned threads) {
  const int w = picture->width, h = picture->height;
  picture->colorspace = WEBP_YUV420;
  if (!WebPPictureAlloc(picture)) return false;
  const int band = ((h + int(threads) - 1) / int(threads) + 1) & ~1;
  std::vector<char> ok(threads, 0);
  auto import = [&](unsigned i) {
    const int y0 = int(i) * band;
    if (y0 >= h) {
      ok[i] = 1;
      return;
    }
    const int rows = std::min(band, h - y0);
    WebPPicture part;
    if (!WebPPictureInitInternal(&part, WEBP_ENCODER_ABI_VERSION)) return;
    part.use_argb = 0;
    part.width = w;
    part.height = rows;
    if (WebPPictureImportRGBA(&part, pixels + size_t(y0) * size_t(w) * 4, w * 4) && !part.a) {
      for (int y = 0; y < rows; ++y)
        std::memcpy(picture->y + size_t(y0 + y) * picture->y_stride,
                    part.y + size_t(y) * part.y_stride, size_t(w));
      const size_t chroma = size_t(w + 1) / 2;
      for (int y = 0; y < (rows + 1) / 2; ++y) {
        std::memcpy(picture->u + size_t(y0 / 2 + y) * picture->uv_stride,
                    part.u + size_t(y) * part.uv_stride, chroma);
        std::memcpy(picture->v + size_t(y0 / 2 + y) * picture->uv_stride,
                    part.v + size_t(y) * part.uv_stride, chroma);
      }
      ok[i] = 1;
    }
    WebPPictureFree(&part);
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(import, i);
    } catch (const std::system_error&) {
      import(i);  // no thread to be had: this one does the band
    }
  }
  import(0);
  for (auto& t : helpers) t.join();
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace

Result<std::vector<uint8_t>> encode_webp(const uint8_t* pixels, uint32_t width, uint32_t height,
                                         float q, int method, unsigned import_threads,
                                         const std::atomic<bool>* abandon) {
  if (width <= kWebpMaxDimension && height <= kWebpMaxDimension &&
      static_cast<uint64_t>(width) * height > kWebpMaxPixels) {
    return err("Failed to encode WebP: the image of " + std::to_string(width) + " x " +
               std::to_string(height) + " pixels is larger than a conversion can hold (at most " +
               std::to_string(kWebpMaxPixels) + " pixels)");
  }
  if (width == 0 || height == 0 || width > kWebpMaxDimension ||
      height > kWebpMaxDimension) {
    return err(
        "Failed to encode WebP: " + std::string(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION)) +
        ", got " + std::to_string(width) + " x " + std::to_string(height));
  }
  WebPConfig config;
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.f, WEBP_ENCODER_ABI_VERSION)) {
    return err("Failed to initialize WebP config");
  }
  config.lossless = 0;
  config.quality = q;
  config.alpha_compression = 1;
  config.method = std::clamp(method, 0, 6);
  // Alpha and the analysis pass go to a second thread where the encoder can split them off.
  config.thread_level = 1;

  WebPPicture picture;
  if (!WebPPictureInitInternal(&picture, WEBP_ENCODER_ABI_VERSION)) {
    return err("Failed to initialize WebP picture");
  }
  picture.use_argb = 1;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  bool imported = false;
  if (import_threads > 1 && uint64_t(width) * height >= kBandedImportMinPixels) {
    picture.use_argb = 0;
    imported = import_opaque_in_bands(&picture, pixels, import_threads);
    if (!imported) {
      // Transparent somewhere (or short of memory): the one import below, alpha and all.
      WebPPictureFree(&picture);
      picture.use_argb = 1;
    }
  }
  if (!imported && !WebPPictureImportRGBA(&picture, pixels, static_cast<int>(width * 4))) {
    WebPPictureFree(&picture);
    return err("Failed to import image into WebP picture: out of memory");
  }
  if (!WebPValidateConfig(&config)) {
    WebPPictureFree(&picture);
    return err("Failed to encode WebP: invalid configuration");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (abandon) {
    // The hook is asked between the encoder's steps; answering 0 stops it.
    picture.user_data = const_cast<std::atomic<bool>*>(abandon);
    picture.progress_hook = [](int, const WebPPicture* p) -> int {
      return static_cast<const std::atomic<bool>*>(p->user_data)->load() ? 0 : 1;
    };
  }
  int ok = WebPEncode(&config, &picture);
  WebPEncodingError code = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) {
    WebPFree(writer.mem);
    return err("Failed to encode WebP: " + std::string(webp_error_text(code)));
  }
  std::vector<uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPFree(writer.mem);
  return out;
}

float webp_quality(std::optional<double> quality) {
  float q = 90.0f;
  if (quality) {
    float f = static_cast<float>(*quality);
    q = f <= 1.0f ? f * 100.0f : f;
  }
  return std::clamp(q, 0.0f, 100.0f);
}

Result<std::string> convert_to_webp(std::string_view image_base64, std::optional<double> quality) {
  auto bytes = base64_decode(image_base64);
  if (!bytes) return err("Base64 decode failed: " + describe_base64_fault(image_base64));
  auto image = decode_image(*bytes);
  bytes.reset();
  if (!image.ok()) return err("Failed to load image: " + image.error());
  auto webp = encode_webp(image->pixels.data(), image->width, image->height, webp_quality(quality));
  if (!webp.ok()) return err(std::move(webp).error());
  return base64_encode(*webp);
}

PIXMARON_COMMAND(convert_to_webp) {
  auto webp = convert_to_webp(ctx.text("imageData"), ctx.opt_f64("quality"));
  if (!webp.ok()) return err(json(webp.error()));
  return ordered_json(std::move(*webp));
}

}  // namespace pixmaron::app
