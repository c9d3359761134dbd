// Animated GIF encoding of recorded frames: per-frame NeuQuant quantisation to 256 colours, GIF
// LZW compression and a GIF89a file that loops forever, handed out as a base64 data URL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::recording {

// One recorded frame: RGBA bytes, rows top to bottom without padding. A frame encoded while the
// recording ran holds its finished block instead (graphic control, descriptor, colour table and
// image data, exactly as the file holds it) and no pixels.
struct GifFrame {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> block;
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

// One frame's block as the file holds it. Throws std::runtime_error like encode_gif_file.
std::vector<uint8_t> encode_gif_frame_block(const GifFrame& frame, uint16_t delay);

// Encodes frames into their blocks on background threads while a recording runs, so that the
// end of the recording only joins the blocks. Frames are numbered by the caller; finished ones
// come back with their block set and their pixels released. A frame whose encoding fails comes
// back unchanged, so that the final encoding reports its fault as it would have without this.
class GifFrameEncoder {
 public:
  using Numbered = std::pair<size_t, GifFrame>;

  GifFrameEncoder(uint32_t fps, size_t threads);
  // Finishes as finish() does.
  ~GifFrameEncoder();
  GifFrameEncoder(const GifFrameEncoder&) = delete;
  GifFrameEncoder& operator=(const GifFrameEncoder&) = delete;

  // Queues a frame; without a running thread it stays queued and comes back from finish().
  void submit(size_t index, GifFrame frame);
  // The frames finished since the last call.
  std::vector<Numbered> take_done();
  // Ends at once, without waiting for a thread: answers the finished frames not yet taken, the
  // queued ones untouched and a copy of each frame a thread is still encoding (that thread
  // finishes on its own and its block is dropped). Later calls answer nothing.
  std::vector<Numbered> finish();

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

// The whole GIF file. Frames that already hold their block are joined as they are. Throws std::runtime_error for a frame whose byte count does not fit its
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
