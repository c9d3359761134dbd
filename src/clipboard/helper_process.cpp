#include "clipboard/helper_process.hpp"

#include <cstdio>
#include <cstring>

namespace pixmaron::clipboard {

bool is_helper_invocation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--clipboard-helper") == 0) return true;
  return false;
}

// Helper mode arrives with clipboard delivery; until then it reports itself unsupported.
int run_clipboard_helper(int, char**) {
  std::printf("{\"ok\":false,\"category\":\"unsupported\"}\n");
  return 1;
}

}  // namespace pixmaron::clipboard
