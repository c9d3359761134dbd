#include "shell/executable.hpp"

#include <unistd.h>

namespace pixmaron::shell {

const std::string& executable_path() {
  static const std::string path = [] {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string p(buf, static_cast<size_t>(n));
    // Already replaced before the first call: the name is still where the executable belongs.
    const std::string deleted = " (deleted)";
    if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0)
      p.resize(p.size() - deleted.size());
    return p;
  }();
  return path;
}

}  // namespace pixmaron::shell
