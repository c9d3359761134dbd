// The user's secrets (the AI provider's API key) in the desktop's Secret Service, through
// libsecret. Each secret is an item of the default collection, found by the attribute "name"
// under the schema "app.pixmaron.Credential".
//
// Without a reachable Secret Service (no keyring daemon on the session bus, a locked keyring that
// cannot be unlocked, a refused prompt) a secret is kept in this process's memory only, for this
// run; `persistent` tells which of the two took it, so the settings dialog can say so and a key
// found in an older settings document is not dropped from it.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"

namespace pixmaron::secrets {

struct StoreAnswer {
  bool persistent = false;   // the Secret Service holds it
  std::string reason;        // why not, when not persistent
};

// Blocking calls (D-Bus round trips): never on the main thread.
Result<std::optional<std::string>> credential_get(const std::string& name);
Result<StoreAnswer> credential_set(const std::string& name, const std::string& secret);
Result<StoreAnswer> credential_delete(const std::string& name);
// Whether the Secret Service can be reached now (it is asked each time).
StoreAnswer credential_backend();

// Names are short identifiers: 1 to 64 characters of letters, digits, '-', '_' and '.'.
bool valid_credential_name(const std::string& name);

// Drops the in-memory secrets (tests).
void forget_memory_credentials();

}  // namespace pixmaron::secrets
