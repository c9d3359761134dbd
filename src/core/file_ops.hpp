// Saving files that pages produced (images as bytes) to a path the user chose, and the text form
// of paths handed back to pages.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::core {

// Largest file that save_file writes: 50 MiB.
inline constexpr size_t kMaxSaveFileBytes = 50u * 1024 * 1024;

// Valid UTF-8 is kept; every ill-formed sequence becomes U+FFFD (one per maximal ill-formed
// subpart, as the Unicode standard recommends).
std::string to_lossy_utf8(std::string_view bytes);

// The directory part and file name of a path, component-wise: repeated and trailing slashes and
// "." components after the first are ignored. `has_parent` is false for the empty path and for
// the root; the parent of a bare file name is the empty text. `file_name` is empty when the last
// component is "." or "..".
struct PathParts {
  bool has_parent = false;
  std::string parent;
  std::string file_name;
};
PathParts split_path(std::string_view path);

// The reason a write without overwriting fails when the target exists ("Failed to save file: "
// comes before it in the command's error).
inline constexpr const char* kFileExists = "File already exists";

// Writes `data` to `path` and answers the path actually written: the canonical directory joined
// with the file name. The data goes to a temporary file in the target directory, is synced and
// then renamed over the target, so an existing file is replaced whole or not at all. Without
// `overwrite`, an existing target is left alone and the write fails with kFileExists.
Result<std::string> save_file(const std::string& path, const std::vector<uint8_t>& data,
                              bool overwrite = true);
// save_file without the size bound, for files native code made itself (a recorded GIF).
Result<std::string> write_user_file(const std::string& path, const std::vector<uint8_t>& data,
                                    bool overwrite = true);

}  // namespace pixmaron::core
