// A command-line full-screen capture for timing the whole process beside other screenshot
// programs: the primary monitor through the product's X11 grab and PNG encoder, written to the
// file given (through a temporary file renamed into place). Linked with only those pieces.
//
//   capture_file out.png
#include <fcntl.h>
#include <malloc.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "screenshot/grab.hpp"
#include "screenshot/image.hpp"

using namespace pixmaron::screenshot;

namespace {

// Writes every piece in order with as few calls as the kernel allows.
bool write_all(int fd, const std::vector<PngStreamEncoder::Piece>& pieces) {
  std::vector<iovec> iov;
  for (const auto& p : pieces)
    if (p.size > 0) iov.push_back({const_cast<uint8_t*>(p.data), p.size});
  size_t k = 0;
  while (k < iov.size()) {
    const ssize_t n = writev(fd, &iov[k], int(std::min<size_t>(iov.size() - k, IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (size_t left = size_t(n); left > 0;) {
      const size_t step = std::min(left, iov[k].iov_len);
      iov[k].iov_base = static_cast<uint8_t*>(iov[k].iov_base) + step;
      iov[k].iov_len -= step;
      left -= step;
      if (iov[k].iov_len == 0) ++k;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.png\n", argv[0]);
    return 2;
  }
  // The band images of the grab come and go one after the other: from the heap (not mapped
  // and unmapped one by one), a band reuses the pages of the one before.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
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
  // The monitor's size in its own pixels: a one-pixel column and row, clamped to the monitor.
  const uint32_t kUnbounded = 0xFFFFFFFFu;
  auto column = lib->grab_monitor_region(primary, 0, 0, 1, kUnbounded);
  auto row = lib->grab_monitor_region(primary, 0, 0, kUnbounded, 1);
  if (!column || !row) {
    std::fprintf(stderr, "%s\n", (!column ? column : row).error().c_str());
    return 1;
  }
  if (column->height == 0 || row->width == 0) {
    std::fprintf(stderr, "the monitor has no pixels\n");
    return 1;
  }
  RgbaImage img;
  img.width = row->width;
  img.height = column->height;
  img.pixels.resize(RgbaImage::byte_size(img.width, img.height));

  // The monitor is read in bands through the rectangle grab while the encoder's helpers deflate
  // the strips already read. A fresh process pays for every page it touches first, and so does
  // the X server for every page of a new shared-memory segment it writes: one small segment,
  // reused for every band, spares both sides the faults of a whole-screen segment. The bands
  // are read one after the other, so a screen that changes meanwhile may show a seam; the
  // benchmark's screen holds still.
  PngStreamEncoder png(img);
  const size_t stride = size_t(img.width) * 4;
  const uint32_t band = std::max<uint32_t>(1, uint32_t((size_t(1) << 20) / stride));
  for (uint32_t y = 0; y < img.height;) {
    auto part = lib->grab_monitor_region(primary, 0, int32_t(y), img.width,
                                         std::min(band, img.height - y));
    if (!part) {
      std::fprintf(stderr, "%s\n", part.error().c_str());
      return 1;
    }
    if (part->height == 0 || part->width != img.width) {
      std::fprintf(stderr, "the monitor changed its size\n");
      return 1;
    }
    std::memcpy(img.pixels.data() + stride * y, part->pixels.data(), stride * part->height);
    y += part->height;
    png.rows_ready(y);
  }
  auto pieces = png.finish();
  if (!pieces) {
    std::fprintf(stderr, "%s\n", pieces.error().c_str());
    return 1;
  }
  const std::string path = argv[1], tmp = path + ".part";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(tmp.c_str());
    return 1;
  }
  if (!write_all(fd, *pieces)) {
    std::perror(tmp.c_str());
    close(fd);
    unlink(tmp.c_str());
    return 1;
  }
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}
