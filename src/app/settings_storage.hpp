// Whether the settings that the pages keep in the webview's local storage can reach the disk.
#pragma once
#include <filesystem>

#include "common/result.hpp"

namespace pixmaron::app {

// The webview's own data folder: the user's data directory and the program's name.
std::filesystem::path web_storage_dir();

// Any thread. Writes a small file into `dir` (or, while `dir` does not exist yet, into the
// nearest folder above it that does), flushes it to the disk and removes it again. The error
// names the folder and gives the system's text ("No space left on device", "Read-only file
// system").
Status probe_storage(const std::filesystem::path& dir);

}  // namespace pixmaron::app
