// Animated GIF encoding of recorded frames: per-frame NeuQuant quantisation to 256 colours, GIF
// LZW compression and a GIF89a file that loops forever, handed out as a base64 data URL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::recording {

// One recorded frame: RGBA bytes, rows top to bottom without padding.
struct GifFrame {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

using SharedGifFrames = std::shared_ptr<const std::vector<GifFrame>>;

inline constexpr const char* kGifDataUrlPrefix = "data:image/gif;base64,";
inline constexpr const char* kGifPixelCountMismatch =
    "Too many or too little pixels for the given width and height to create a GIF Frame";
inline constexpr const char* kGifPaletteTooLarge = "Too many palette values to create a GIF Frame";

// Palette and index map of one frame.
struct QuantizedFrame {
  std::vector<uint8_t> palette;  // 256 RGB triples, ascending green
  std::vector<uint8_t> indices;  // one per complete RGBA pixel
};

// NeuQuant over the four channels with 256 neurons; `sample_factor` 1 learns from every pixel,
// 10 from one pixel in ten.
QuantizedFrame neuquant_quantize(const uint8_t* rgba, size_t byte_len, int sample_factor = 10);

// The LZW minimum code size for these indices: bits for the largest index, at least 2.
uint8_t lzw_min_code_size(const std::vector<uint8_t>& indices);
// GIF variable-length LZW code stream (not yet cut into sub-blocks).
std::vector<uint8_t> lzw_compress(const std::vector<uint8_t>& indices, uint8_t min_code_size);

// Frame delay in hundredths of a second for a frame rate (fps 0 counts as 1).
uint16_t gif_frame_delay(uint32_t fps);

// The whole GIF file. Throws std::runtime_error for a frame whose byte count does not fit its
// size; the job wrapper turns that into its failure text.
std::vector<uint8_t> encode_gif_file(const std::vector<GifFrame>& frames, uint32_t fps);

// "data:image/gif;base64,..." or "No frames captured". Faults are left to the caller's boundary.
Result<std::string, std::string> encode_gif_data_url(const std::vector<GifFrame>& frames,
                                                     uint32_t fps);

// encode_gif_data_url behind the encoder's own fault boundary: a fault becomes
// "GIF encoding panic: <text>" ("Unknown encoding panic" without a text).
Result<std::string, std::string> run_gif_encoding_job(const std::vector<GifFrame>& frames,
                                                      uint32_t fps);

}  // namespace pixmaron::recording
