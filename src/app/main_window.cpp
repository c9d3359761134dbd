#include "app/main_window.hpp"

namespace pixmaron::app {

Status hide_main_window(shell::Window& window) {
  window.hide();
  if (window.is_visible()) window.minimize();
  return Ok{};
}

}  // namespace pixmaron::app
