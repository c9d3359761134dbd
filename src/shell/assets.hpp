// The embedded page assets and the asset protocol for files below the temporary directory.
#pragma once
#include <string>

#include "common/result.hpp"

typedef struct _GBytes GBytes;

namespace pixmaron::shell {

// The embedded asset at `path` ("/index.html"), or null. The caller unrefs the bytes.
GBytes* lookup_asset(const std::string& path);

// Maps an asset-protocol address (asset://localhost/<percent-encoded path>) to a real file path
// that lies below the temporary directory once "..", symbolic links and percent-encoding are
// resolved. Anything else is refused with a message.
Result<std::string> resolve_asset_path(const std::string& uri);

}  // namespace pixmaron::shell
