// Choice of the clipboard kind, the PNG encoding of the clipboard image and the detached server
// process shared by both kinds.
#include "clipboard/clipboard_backend.hpp"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace pixmaron::clipboard {

// The PNG is collected in memory through libpng's write callback. Rows are read straight out of
// `rgba` without a size check, so it must hold at least width * height * 4 bytes. An error
// reported by libpng yields an empty vector.
std::vector<uint8_t> encode_png_rgba(const std::vector<uint8_t>& rgba, uint32_t width,
                                     uint32_t height) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return {};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  // libpng reports an error by jumping back to this point, so it has to be set up before the
  // writing calls below. The jump skips the rest of the function, which is why both structs are
  // freed here as well.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // A starting guess of a quarter of the raw size: 1920x1080 has 8,294,400 raw bytes and reserves
  // 2,074,624. A larger PNG merely makes the vector grow.
  out.reserve(rgba.size() / 4 + 1024);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + len);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  // Widened before multiplying so that the row offset is computed in size_t: width 1920 gives 7680
  // bytes a row, and row 2 starts at byte 15360.
  const size_t stride = size_t(width) * 4;
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::shared_ptr<const std::vector<uint8_t>> clipboard_png(
    std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
    std::shared_ptr<const std::vector<uint8_t>> png) {
  // An empty PNG counts as none given. If encoding fails, the result is a non-null pointer to an
  // empty vector, so callers must test for emptiness and not just for null.
  if (!png || png->empty())
    png = std::make_shared<const std::vector<uint8_t>>(encode_png_rgba(rgba, width, height));
  std::vector<uint8_t>().swap(rgba);
  return png;
}

std::unique_ptr<ClipboardHandle> open_clipboard() {
  // On a Wayland session the compositor's clipboard is the real one; XWayland's is only a bridge
  // to it, used where the compositor has no data-control protocol.
  if (std::getenv("WAYLAND_DISPLAY")) {
    if (auto wayland = open_wayland_clipboard()) return wayland;
  }
  return open_x11_clipboard();
}

namespace {
constexpr auto kDetachedStartLimit = std::chrono::seconds(10);
}

bool start_detached_server(const DetachedServe& serve) {
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (pid == 0) {
    // The server: its own session, standard streams on the null device, and no other inherited
    // descriptor, so that it holds neither the application's pipe nor the helper's connections.
    ::setsid();
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    int keep = status[1];
    for (int fd = 3; fd < keep; ++fd) ::close(fd);
    // The loop above closed what lies below the pipe; this closes everything above it in one call.
    // Where the call fails, the descriptors are closed one by one up to the process limit, or up
    // to 1024 when that is unknown.
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) != 0) {
      long max = ::sysconf(_SC_OPEN_MAX);
      for (long fd = keep + 1; fd < (max > 0 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
    }
    bool confirmed = false;
    // Only the first call writes. Later ones return before touching `keep`, which is closed by
    // then and whose number may already belong to another descriptor.
    auto confirm = [&](bool ok) {
      if (confirmed) return;
      confirmed = true;
      char c = ok ? '1' : '0';
      ssize_t w;
      do w = ::write(keep, &c, 1);
      while (w < 0 && errno == EINTR);
      ::close(keep);
    };
    serve(confirm);
    // Reports failure when `serve` returned without confirming; after a confirmation it does
    // nothing.
    confirm(false);
    ::_exit(0);
  }
  ::close(status[1]);
  char ok = '0';
  pollfd p{status[0], POLLIN, 0};
  // One fixed deadline for the whole loop, so an interrupted poll resumes with the time left
  // instead of a fresh ten seconds.
  auto deadline = std::chrono::steady_clock::now() + kDetachedStartLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      ssize_t n;
      do n = ::read(status[0], &ok, 1);
      while (n < 0 && errno == EINTR);
      // The parent has closed its own write end, so a child that dies unconfirmed shows up as end
      // of file (n == 0) and counts as failure without waiting out the limit.
      if (n != 1) ok = '0';
    }
    break;
  }
  ::close(status[0]);
  return ok == '1';
}

}  // namespace pixmaron::clipboard
