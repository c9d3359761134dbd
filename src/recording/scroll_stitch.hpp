// Stitching the frames of a scrolling capture into one tall image: each frame is matched against
// the last kept frame by normalised cross-correlation of a grey band, only its new rows are
// kept, and the joined image is encoded as a PNG held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::recording {

// One frame of a scrolling capture: RGBA bytes, rows top to bottom without padding.
struct ScrollFrame {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

using SharedScrollFrames = std::shared_ptr<const std::vector<ScrollFrame>>;

// One slice of the output: rows [first_row, first_row + row_count) of a converted frame.
struct StitchPlacement {
  uint64_t frame_index = 0;
  uint32_t first_row = 0;
  uint32_t row_count = 0;
  friend bool operator==(const StitchPlacement&, const StitchPlacement&) = default;
};

// 8-bit grey image, one byte per pixel.
struct GreyImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Rec. 709 luminance of each pixel (alpha ignored, no linearisation).
GreyImage to_grey(const uint8_t* rgba, uint32_t width, uint32_t height);
// Resamples with a triangle filter: every column to the new height, then every row to the new
// width (values kept in float between the passes).
GreyImage resize_grey_triangle(const GreyImage& src, uint32_t new_w, uint32_t new_h);
// RGBA with the same filter, channel by channel. The source's rows are `row_stride` bytes apart
// (0: w × 4), so a rectangle of a larger image is scaled in place. The result is written into
// `storage` (resized to new_w × new_h × 4), so memory made ready beforehand can be used.
std::vector<uint8_t> resize_rgba_triangle(const uint8_t* rgba, uint32_t w, uint32_t h,
                                          uint32_t new_w, uint32_t new_h, size_t row_stride = 0,
                                          std::vector<uint8_t> storage = {});

// Score map of normalised cross-correlation without mean removal, (sw - tw + 1) × (sh - th + 1)
// floats row by row. Throws when the search image is smaller than the template.
std::vector<float> ncc_score_map(const GreyImage& search, const GreyImage& templ);

// Where each kept frame's rows go, for frames that all have exactly width × height × 4 bytes.
// `height` is the reference frame height (the rows of a whole-frame slice).
std::vector<StitchPlacement> plan_stitch(const std::vector<const ScrollFrame*>& frames,
                                         uint32_t height);

// PNG with bit depth 8, colour type 6, the Sub filter on every row and zlib level 6; only IHDR,
// IDAT and IEND. Throws for a byte length other than width × height × 4; a zero size fails with
// "PNG encode error: ...".
Result<std::vector<uint8_t>, std::string> encode_stitched_png(const uint8_t* rgba, size_t len,
                                                              uint32_t width, uint32_t height);

// The stitching itself; faults are left to the caller's boundary.
Result<std::vector<uint8_t>, std::string> stitch_scroll_frames(
    const std::vector<ScrollFrame>& frames);
// stitch_scroll_frames behind the stitcher's fault boundary ("Scroll stitching panic: <text>").
Result<std::vector<uint8_t>, std::string> run_scroll_stitch_job(
    const std::vector<ScrollFrame>& frames);

}  // namespace pixmaron::recording
