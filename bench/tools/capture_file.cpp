// A command-line full-screen capture for timing the whole process beside other screenshot
// programs: the primary monitor through the product's X11 grab and PNG encoder, written to the
// file given (through a temporary file renamed into place). Linked with only those pieces.
//
//   capture_file out.png
#include <fcntl.h>
#include <unistd.h>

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
  auto img = lib->grab_monitor(primary);
  if (!img) {
    std::fprintf(stderr, "%s\n", img.error().c_str());
    return 1;
  }
  auto png = encode_png(*img);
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
