// The embedded page assets and the asset protocol for files below the temporary directory.
#pragma once
#include <cstdint>
#include <string>

#include "common/result.hpp"

typedef struct _GBytes GBytes;

namespace pixmaron::shell {

// The embedded asset at `path` ("/index.html"), or null. The caller unrefs the bytes.
GBytes* lookup_asset(const std::string& path);

// A regular file below the temporary directory, opened for reading.
struct AssetFile {
  int fd = -1;       // the caller closes it
  std::string path;  // below the resolved temporary directory
  uint64_t size = 0;
};

// Opens the file of an asset-protocol address (asset://localhost/<percent-encoded path>): the
// path, once percent-encoding and ".." are applied, must lie below the temporary directory (as
// named or as resolved) and is opened in one step below it, with no symbolic link anywhere on
// the way, without blocking (a FIFO never stalls the caller). Only a regular file is given;
// anything else is refused with a message.
Result<AssetFile> open_asset(const std::string& uri);

// The path that open_asset would serve, or its refusal.
Result<std::string> resolve_asset_path(const std::string& uri);

}  // namespace pixmaron::shell
