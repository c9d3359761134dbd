// The grim program: a PNG of the Wayland desktop (or of a rectangle) on its standard output.
#include <chrono>

#include "common/base64.hpp"
#include "screenshot/backends.hpp"
#include "screenshot/process.hpp"

namespace pixmaron::screenshot {

namespace {

std::string start_failure(const std::string& why) {
  return "Failed to run grim: " + why + ". Install grim for Wayland support.";
}

// Runs grim; answers its standard output once the program succeeded and wrote a PNG.
Result<std::vector<uint8_t>, std::string> run_grim(const std::vector<std::string>& args,
                                                   const char* failure_prefix) {
  std::vector<std::string> argv{"grim"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = run_program(argv);
  if (!run) {
    // Only a program that could not be started gets the install hint; other failures carry the
    // caller's prefix, which tells the capture variants apart.
    if (run.error().kind == ProgramFailure::Kind::StartFailed)
      return err(start_failure(run.error().text));
    return err(failure_prefix + run.error().text);
  }
  if (!run->success) return err(failure_prefix + utf8_lossy(run->err));
  // An empty or broken output is a failure, never a capture.
  auto decoded = decode_png(run->out);
  if (!decoded) return err("Failed to decode grim PNG: " + decoded.error());
  // The decoded pixels served only as a check. The bytes go on as grim wrote them, so callers that
  // need no crop can skip encoding.
  return std::move(run->out);
}

}  // namespace

// The form that grim's -g option takes: -10, 20, 300 and 200 give "-10,20 300x200".
std::string grim_geometry(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
         std::to_string(height);
}

Result<std::string, std::string> capture_with_grim() {
  auto out = run_grim({"-"}, "grim failed: ");
  if (!out) return err(std::move(out).error());
  return base64_encode(*out);
}

// Grabs the whole desktop and cuts the rectangle out here, so x and y are pixels of grim's image,
// unlike in capture_with_grim_region, where grim itself does the cutting.
Result<std::string, std::string> capture_with_grim_cropped(int32_t x, int32_t y, uint32_t width,
                                                           uint32_t height) {
  if (width == 0 || height == 0) return err(std::string(kInvalidRegionDimensions));
  auto out = run_grim({"-"}, "grim failed: ");
  if (!out) return err(std::move(out).error());
  auto img = decode_png(*out);
  if (!img) return err("Failed to decode grim PNG: " + img.error());
  // A negative origin moves to 0 without shrinking the size: x -50 with width 200 takes columns 0
  // to 199, not 0 to 149.
  const int64_t x0 = std::max<int32_t>(x, 0), y0 = std::max<int32_t>(y, 0);
  // This must come before the rectangle is built, because the unsigned subtractions below would
  // wrap for an origin beyond the image.
  if (x0 >= img->width || y0 >= img->height)
    return err("Monitor offset (" + std::to_string(x0) + "," + std::to_string(y0) +
               ") is outside grim capture (" + std::to_string(img->width) + "x" +
               std::to_string(img->height) + ")");
  // The size is cut at the right and bottom edges: in an image 1920 wide, x 1800 with width 300
  // leaves 120 columns.
  CropRect r{uint32_t(x0), uint32_t(y0), std::min<uint32_t>(img->width - uint32_t(x0), width),
             std::min<uint32_t>(img->height - uint32_t(y0), height)};
  return encode_png_base64(crop(*img, r));
}

// Grabs one output by its name, passed as an argument of its own. An empty name is refused before
// grim is started.
Result<std::string, std::string> capture_with_grim_output(const std::string& output) {
  if (output.empty()) return err(std::string("grim output capture failed: the output has no name"));
  auto out = run_grim({"-o", output, "-"}, "grim output capture failed: ");
  if (!out) return err(std::move(out).error());
  return base64_encode(*out);
}

// The rectangle goes to grim unclamped, so one that grim rejects comes back as an error under this
// prefix.
Result<std::string, std::string> capture_with_grim_region(int32_t x, int32_t y, uint32_t width,
                                                          uint32_t height) {
  if (width == 0 || height == 0) return err(std::string(kInvalidRegionDimensions));
  auto out = run_grim({"-g", grim_geometry(x, y, width, height), "-"},
                      "grim region capture failed: ");
  if (!out) return err(std::move(out).error());
  return base64_encode(*out);
}

}  // namespace pixmaron::screenshot
