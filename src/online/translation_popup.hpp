// The translation popup window and its remembered logical position and size.
#pragma once
#include <optional>
#include <utility>

#include "common/guarded.hpp"

namespace pixmaron::online {

struct TranslationPopupState {
  Guarded<std::optional<std::pair<double, double>>> last_position;  // logical x, y
  Guarded<std::optional<std::pair<double, double>>> last_size;      // logical width, height
};

}  // namespace pixmaron::online
