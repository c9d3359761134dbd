// The embedded page assets and the asset protocol for files below the temporary directory (and
// the files the user picked in a window's open dialog).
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

// Files the user picked in a window's open dialog are that window's page's to read, wherever they
// lie: `grant_picked_file` records the path (a symbolic link stands for the file it names), and
// `open_asset_for` serves a granted path to the page of `label` (only while the path still names
// the file that was picked), and everything else as open_asset does.
void grant_picked_file(const std::string& label, const std::string& path);
void forget_picked_files(const std::string& label);
Result<AssetFile> open_asset_for(const std::string& uri, const std::string& label);

// The path that open_asset would serve, or its refusal.
Result<std::string> resolve_asset_path(const std::string& uri);

}  // namespace pixmaron::shell
