/*
 * Holds the version marker and the updater settings as string literals; the updater macros default
 * to empty text, whereas PIXMARON_VERSION must come from the build.
 */
#include "config/build_stamp.hpp"

#ifndef PIXMARON_UPDATER_ENDPOINT
#define PIXMARON_UPDATER_ENDPOINT ""
#endif
#ifndef PIXMARON_UPDATER_PUBKEY
#define PIXMARON_UPDATER_PUBKEY ""
#endif

extern "C" {
__attribute__((used)) const char pixmaron_version_stamp[] = "pixmaron-version=" PIXMARON_VERSION;
}

namespace pixmaron::config {
// sizeof counts the closing zero, so 18 - 1 skips the 17 marker characters.
const char* stamped_version() { return pixmaron_version_stamp + sizeof("pixmaron-version=") - 1; }
const char* updater_endpoint_setting() { return PIXMARON_UPDATER_ENDPOINT; }
const char* updater_pubkey_setting() { return PIXMARON_UPDATER_PUBKEY; }
}  // namespace pixmaron::config
