// Values fixed when the executable is built and kept where packaging tools can find them.
#pragma once

// The version as one marker text, "pixmaron-version=" followed by the version, in the
// executable's read-only data. It is kept in its own translation unit so that every reader goes
// through this one copy: a packaging step (and the updater's tests) can restamp a built
// executable with another version by rewriting the marker in place.
extern "C" const char pixmaron_version_stamp[];

namespace pixmaron::config {
// The version part of the stamp.
const char* stamped_version();
// The self-updater's release feed address and its minisign public key; empty unless the build
// was configured with them (-DPIXMARON_UPDATER_ENDPOINT=... -DPIXMARON_UPDATER_PUBKEY=...).
const char* updater_endpoint_setting();
const char* updater_pubkey_setting();
}  // namespace pixmaron::config
