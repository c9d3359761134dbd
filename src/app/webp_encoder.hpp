// Lossy WebP encoding with libwebp, for the editor's exports and for pages whose webview cannot
// encode WebP (convert_to_webp).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::app {

// The encoder quality for the page's value: fractions up to 1 are scaled to percent, absent is
// 90, and the result is clamped into [0, 100].
float webp_quality(std::optional<double> quality);

// Lossy WebP of straight-alpha RGBA pixels (rows of width * 4 bytes) at a quality of 0-100,
// alpha kept. `method` is the encoder's effort from 0 (fastest) to 6 (smallest files); 4 is
// libwebp's default. With `import_threads` above 1 a large opaque image is converted to the
// encoder's colour planes in bands on that many threads (the same planes, the same file). Once
// `abandon` is set the encoder stops early and the result is an error (nobody wants the file).
Result<std::vector<uint8_t>> encode_webp(const uint8_t* pixels, uint32_t width, uint32_t height,
                                         float quality, int method = 4,
                                         unsigned import_threads = 1,
                                         const std::atomic<bool>* abandon = nullptr);

// Base64 PNG in, base64 lossy WebP out (alpha kept).
Result<std::string> convert_to_webp(std::string_view image_base64, std::optional<double> quality);

}  // namespace pixmaron::app
