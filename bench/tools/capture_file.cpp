// A command-line full-screen capture for timing the whole process beside other screenshot
// programs: the primary monitor through the product's X11 grab and PNG encoder, written to the
// file given (through a temporary file renamed into place). Linked with only those pieces.
//
//   capture_file out.png
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"

using namespace pixmaron::screenshot;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.png\n", argv[0]);
    return 2;
  }
  auto lib = open_x11_grab_library();
  auto ids = lib->list_monitors();
  if (!ids || ids->empty()) {
    std::fprintf(stderr, "no monitors: %s\n", ids ? "none listed" : ids.error().c_str());
    return 1;
  }
  uint32_t primary = ids->front();
  for (uint32_t id : *ids)
    if (or_default(lib->monitor_is_primary(id))) {
      primary = id;
      break;
    }
  // The monitor is read as bands of about 1 MiB through the rectangle grab. A fresh process
  // pays for every page it touches first, and so does the X server for every page of a new
  // shared-memory segment it writes: one segment of one band, reused for every band, spares
  // both sides the faults of a whole-screen segment (about half of the process's time at
  // 1920 × 1080). The bands are read one after the other, so a screen that changes meanwhile may
  // show a seam; the benchmark's screen holds still.
  const uint32_t kUnbounded = 0xFFFFFFFFu;  // the rectangle is clamped to the monitor
  RgbaImage img;
  for (uint32_t band = 1;;) {
    auto part = lib->grab_monitor_region(primary, 0, int32_t(img.height), kUnbounded, band);
    if (!part) {
      std::fprintf(stderr, "%s\n", part.error().c_str());
      return 1;
    }
    if (part->height == 0) break;  // past the bottom edge
    if (img.height == 0) {
      img.width = part->width;
      band = std::max<uint32_t>(1, uint32_t((size_t(1) << 20) / (size_t(img.width) * 4)));
      img.pixels.reserve(size_t(img.width) * 4 *
                         std::max<uint32_t>(1, or_default(lib->monitor_height(primary))));
    }
    img.pixels.insert(img.pixels.end(), part->pixels.begin(), part->pixels.end());
    img.height += part->height;
  }
  if (img.height == 0) {
    std::fprintf(stderr, "the monitor has no pixels\n");
    return 1;
  }
  auto png = encode_png(img);
  if (!png) {
    std::fprintf(stderr, "%s\n", png.error().c_str());
    return 1;
  }
  const std::string path = argv[1], tmp = path + ".part";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(tmp.c_str());
    return 1;
  }
  size_t done = 0;
  while (done < png->size()) {
    const ssize_t n = write(fd, png->data() + done, png->size() - done);
    if (n <= 0) {
      std::perror(tmp.c_str());
      close(fd);
      unlink(tmp.c_str());
      return 1;
    }
    done += size_t(n);
  }
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}
