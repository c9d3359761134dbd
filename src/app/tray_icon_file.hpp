// The tray icon as a file: the indicator library takes icons by file, so the embedded image is
// written once into a private folder below the temporary directory, which the program holds
// locked while it runs and removes at exit.
#pragma once
#include <filesystem>

#include "common/result.hpp"

namespace pixmaron::app {

// Checks that the embedded image decodes as the 32 x 32 RGBA icon.
Status decode_tray_icon();

// Writes the icon file once (later calls keep the first file), after sweeping the folders that
// earlier runs left behind.
Status write_tray_icon_file();
// The icon file written, or an empty path before the first write.
const std::filesystem::path& tray_icon_file();
// Removes the icon file and its folder and lets go of the folder's lock; the next write makes a
// fresh folder. Runs at exit.
void remove_tray_icon_file();

// Removes the tray icon folders ("pixmaron-tray-XXXXXX") that runs which ended without their
// clean-up (a crash, a kill) left in `temp`: ours, not locked by a running copy, and holding
// nothing but the icon. Called before the tray writes its own icon.
void sweep_stale_tray_icon_dirs(const std::filesystem::path& temp);

}  // namespace pixmaron::app
