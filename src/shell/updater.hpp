// The self-updater: asks the release feed (a JSON manifest) for a version newer than the running
// one, downloads its package, verifies the package's minisign signature against the built-in
// public key, and replaces the running executable atomically; the page then asks for a restart.
//
// Manifest ("latest.json"):
//   {"version": "1.27.0", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../pixmaron", "signature": "..."}}}
// or with "url" and "signature" at the top level. The package is the executable itself; its
// signature is the text of its .minisig file or the base64 of that text. The package must carry
// the offered version in its version stamp (config/build_stamp.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace pixmaron::shell {
class App;
class Window;
class Responder;
}  // namespace pixmaron::shell

namespace pixmaron::shell::updater {

struct Settings {
  std::string endpoint;  // empty: no updater
  std::string pubkey;    // empty: no updater
  bool available() const { return !endpoint.empty() && !pubkey.empty(); }
};

struct Release {
  std::string version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;
  json raw;
};

// Semantic versions "1.2.3" with an optional leading "v" and pre-release part ("1.2.3-rc.1",
// lower than "1.2.3"); build metadata after "+" is ignored. None for anything else.
struct Version {
  int major = 0, minor = 0, patch = 0;
  std::string pre;
};
std::optional<Version> parse_version(const std::string& text);
// <0, 0, >0 as a is older, equal or newer than b.
int compare_versions(const Version& a, const Version& b);

// The manifest's release for this machine ("linux-<arch>").
Result<Release> parse_manifest(const json& manifest, const std::string& platform);
std::string platform_key();

// Checks `package` against `signature` with `pubkey` (texts as in the manifest and settings).
Status verify_package(const std::vector<uint8_t>& package, const std::string& signature,
                      const std::string& pubkey);

// The version a package (an executable of ours) carries in its version stamp; none when it has
// no stamp or stamps that disagree.
std::optional<std::string> packaged_version(const std::vector<uint8_t>& package);

// Everything checked before a package replaces the executable: its signature, then that the
// signed bytes are the version the feed offers (a correctly signed older release offered under a
// newer number is refused).
Status check_package(const std::vector<uint8_t>& package, const std::string& signature,
                     const std::string& pubkey, const std::string& offered_version);

// Writes `package` beside `target` and renames it over `target` (same permissions). On failure
// `target` is untouched and no temporary file is left.
Status replace_executable(const std::string& target, const std::vector<uint8_t>& package);

// The updater's operations: "updater.check" and "updater.download_and_install" (progress events
// "updater-progress" go to the calling window).
void handle_operation(App& app, Window* caller, const std::string& op, const json& args,
                      std::shared_ptr<Responder> responder);

}  // namespace pixmaron::shell::updater
