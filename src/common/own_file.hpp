// Reading the program's own small files (its configuration, its histories) without ever being
// held up by what stands at their paths: only a regular file is opened, the open does not wait
// (a FIFO, a device or a link to one is refused before any read), and the size is bounded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace pixmaron {

struct OwnFileRead {
  enum class State {
    Missing,  // nothing at the path (a dangling link included)
    Read,     // `text` holds the whole file
    Refused,  // something that is not a regular file, or one larger than the bound
    Failed,   // the system refused the open or the read, or the path names a directory
  };
  State state = State::Missing;
  std::string text;
  std::string error;  // Refused and Failed: why, e.g. "not a regular file"
  // What the path named when it was looked at (Read and Refused).
  dev_t device = 0;
  ino_t inode = 0;

  bool read() const { return state == State::Read; }
};

// The whole file at `path`, symbolic links followed, of at most `max_bytes` bytes.
OwnFileRead read_own_file(const std::filesystem::path& path, size_t max_bytes);

// Whether `path` still names what `seen` found there, without opening anything.
bool still_names(const std::filesystem::path& path, const OwnFileRead& seen);

// Opens `path` for appending (created with mode 0666 before the umask when missing) only when it
// is, or becomes, a regular file; the open never waits. Answers the descriptor, or why not.
Result<int> open_own_file_for_append(const std::filesystem::path& path, bool truncate = false);

}  // namespace pixmaron
