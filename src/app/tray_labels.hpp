// The tray menu's labels in every interface language. The table is made at build time from the
// "tray" texts of the pages' catalogues (web/src/i18n/locales/<language>/common.json) by
// scripts/tray-labels.mjs; a newcomer changes a tray label there.
#pragma once
#include <span>

namespace pixmaron::app {

struct TrayLabelText {
  const char* language;  // "en", "de", ...
  const char* key;       // "capture_screen", "quit", ...
  const char* text;
};

// Every label of every language; each language has every key English has.
std::span<const TrayLabelText> tray_label_texts();

}  // namespace pixmaron::app
