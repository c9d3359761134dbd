// Entry: helper mode when started with --clipboard-helper, the application otherwise.
#include <csignal>

#include "app/startup.hpp"
#include "clipboard/helper_process.hpp"

int main(int argc, char** argv) {
  // Writes to a helper whose pipe has closed must fail with EPIPE, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  if (pixmaron::clipboard::is_helper_invocation(argc, argv))
    return pixmaron::clipboard::run_clipboard_helper(argc, argv);
  pixmaron::app::run(argc, argv);
}
