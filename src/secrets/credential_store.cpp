/*
 * Keeps named secrets in the Secret Service and falls back to a map in process memory when a store
 * fails there. A lookup tries the map first and then the service. A successful store or a delete
 * drops the map's entry, so an old fallback value cannot hide a newer one. Service calls go
 * through one helper that cancels them at a deadline, and the map's mutex is not held during them.
 * The commands at the end turn the results into JSON for the caller.
 */
#include "secrets/credential_store.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/command.hpp"

namespace pixmaron::secrets {

namespace {

const SecretSchema* schema() {
  // Lookups match the schema name as well as the attribute, so changing either leaves the items
  // already stored unfound.
  static const SecretSchema s = {
      "app.pixmaron.Credential",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A keyring that waits for a password prompt nobody answers must not hold a command forever:
// the call is cancelled after this long and counts as a failure of the service.
constexpr auto kServiceDeadline = std::chrono::seconds(30);

struct Memory {
  std::mutex mu;
  std::map<std::string, std::string> secrets;
};
Memory& memory() {
  static auto* m = new Memory;
  return *m;
}

// Runs one blocking libsecret call with a cancellable that a watchdog cancels at the deadline.
template <class Fn>
auto with_deadline(Fn fn) {
  GCancellable* cancel = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    // The predicate covers a call that finishes before this wait begins: done is already true and
    // the wait ends at once. Only a timeout with done still false cancels.
    if (!cv.wait_for(lock, kServiceDeadline, [&] { return done; })) g_cancellable_cancel(cancel);
  });
  auto result = fn(cancel);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // The join must come before the unref, since the watchdog may still be using the cancellable.
  watchdog.join();
  g_object_unref(cancel);
  return result;
}

// Takes ownership of the error and frees it. A null error, as when a call fails without setting
// one, gives the fixed text.
std::string take_message(GError* e) {
  std::string m = e && e->message ? e->message : "the Secret Service did not answer";
  if (e) g_error_free(e);
  return m;
}

std::string item_label(const std::string& name) { return "Pixmaron: " + name; }

}  // namespace

bool valid_credential_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

void forget_memory_credentials() {
  std::lock_guard lock(memory().mu);
  memory().secrets.clear();
}

Result<std::optional<std::string>> credential_get(const std::string& name) {
  if (!valid_credential_name(name)) return err("invalid credential name");
  {
    // A secret that this run could keep only in memory is the newest one.
    std::lock_guard lock(memory().mu);
    auto it = memory().secrets.find(name);
    if (it != memory().secrets.end()) return std::optional<std::string>(it->second);
  }
  GError* e = nullptr;
  gchar* found = with_deadline([&](GCancellable* c) {
    return secret_password_lookup_sync(schema(), c, &e, "name", name.c_str(), nullptr);
  });
  // A failed or cancelled lookup gives the same empty result as a missing secret; only a bad name
  // is an error.
  if (e) {
    g_error_free(e);
    return std::optional<std::string>();
  }
  if (!found) return std::optional<std::string>();
  std::string out = found;
  secret_password_free(found);
  return std::optional<std::string>(std::move(out));
}

Result<StoreAnswer> credential_set(const std::string& name, const std::string& secret) {
  if (!valid_credential_name(name)) return err("invalid credential name");
  // An empty secret is never stored: setting one removes the name from both places.
  if (secret.empty()) return credential_delete(name);
  GError* e = nullptr;
  gboolean ok = with_deadline([&](GCancellable* c) {
    return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, item_label(name).c_str(),
                                      secret.c_str(), c, &e, "name", name.c_str(), nullptr);
  });
  std::lock_guard lock(memory().mu);
  if (ok && !e) {
    // If storing "a" failed and storing "b" now succeeds, a leftover "a" in memory would still win
    // in credential_get.
    memory().secrets.erase(name);
    return StoreAnswer{true, ""};
  }
  memory().secrets[name] = secret;
  return StoreAnswer{false, take_message(e)};
}

Result<StoreAnswer> credential_delete(const std::string& name) {
  if (!valid_credential_name(name)) return err("invalid credential name");
  {
    std::lock_guard lock(memory().mu);
    // Removed before the service is asked, so the memory copy is gone even if the service then
    // fails.
    memory().secrets.erase(name);
  }
  GError* e = nullptr;
  with_deadline([&](GCancellable* c) {
    // FALSE without an error: there was nothing to remove.
    return secret_password_clear_sync(schema(), c, &e, "name", name.c_str(), nullptr);
  });
  if (e) return StoreAnswer{false, take_message(e)};
  return StoreAnswer{true, ""};
}

// Opens a session but touches no item, so a later store can still fail, for example on a locked
// keyring.
StoreAnswer credential_backend() {
  GError* e = nullptr;
  SecretService* service = with_deadline([&](GCancellable* c) {
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, c, &e);
  });
  if (!service) return StoreAnswer{false, take_message(e)};
  if (e) g_error_free(e);
  g_object_unref(service);
  return StoreAnswer{true, ""};
}

namespace {
json answer_json(const StoreAnswer& a) {
  json out{{"persistent", a.persistent}};
  if (!a.persistent) out["reason"] = a.reason;
  return out;
}
}  // namespace

PIXMARON_COMMAND(credential_get) {
  auto r = credential_get(ctx.text("name"));
  if (!r.ok()) return err(json(r.error()));
  return r->has_value() ? json(**r) : json(nullptr);
}

PIXMARON_COMMAND(credential_set) {
  auto r = credential_set(ctx.text("name"), ctx.text("secret"));
  if (!r.ok()) return err(json(r.error()));
  return answer_json(*r);
}

PIXMARON_COMMAND(credential_delete) {
  auto r = credential_delete(ctx.text("name"));
  if (!r.ok()) return err(json(r.error()));
  return answer_json(*r);
}

PIXMARON_COMMAND(credential_store_status) { return answer_json(credential_backend()); }

}  // namespace pixmaron::secrets
