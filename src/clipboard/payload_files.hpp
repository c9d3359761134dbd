// Clipboard payload files: "pixmaron-clipboard-<uuid>-<suffix>" directly in the temporary
// directory.
#pragma once
#include <filesystem>
#include <optional>

#include "common/uuid.hpp"

namespace pixmaron::clipboard {

// The operation id carried by a payload file name, when `path` lies directly in the temporary
// directory (compared component by component, links not resolved) and its name is valid UTF-8
// of at least 57 bytes: "pixmaron-clipboard-", a hyphenated UUID (either case), "-", and at
// least one more byte.
std::optional<Uuid> parse_payload_file_name(const std::filesystem::path& path);

}  // namespace pixmaron::clipboard
