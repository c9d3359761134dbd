/*
 * Retires clipboard helpers and their payload files, for a whole exit or restart sweep or for one
 * operation. A sweep copies the registered records, then for each waits for the run to end, reaps
 * the child and finalises the payload; the order matters because finalising refuses a record whose
 * run or child is still open. A payload that cannot be removed can pass from its record to the
 * registry's owned list, which the cleanup passes retry. The registry lock is released before
 * waiting or touching files.
 */
#include "clipboard/helper_cleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pixmaron::clipboard {

namespace {

std::optional<PayloadIdentity> read_payload_identity(ClipboardHelperRecord& r) {
  auto g = r.payload.lock();
  if (!*g) return std::nullopt;
  return (*g)->identity();
}

std::optional<std::filesystem::path> read_payload_path(ClipboardHelperRecord& r) {
  auto g = r.payload.lock();
  if (!*g) return std::nullopt;
  return (*g)->path();
}

// Compares the record's address as well as its id, so another record under the same id does not
// count. The caller holds the registry lock through the guard.
bool registered_as(RegistryGuard& g, const ClipboardHelperRecord& record) {
  auto it = g->helpers.find(record.operation_id);
  return it != g->helpers.end() && it->second.get() == &record;
}

// Step 9 of the finalisation: the removal of the taken path.
std::optional<Category> remove_taken(const std::filesystem::path& path, const Uuid& op,
                                     const std::optional<PayloadIdentity>& identity) {
  auto exists = payload_path_exists(path);
  if (!exists) return Category::PermissionDenied;
  if (!*exists) return std::nullopt;
  // Without an identity the file cannot be verified, so it stays in place and counts as a failure.
  if (!identity) return Category::PermissionDenied;
  auto r = remove_verified_payload(path, op, *identity);
  if (!r) return r.error();
  return std::nullopt;
}

struct Snapshot {
  std::vector<RecordPtr> records;
  bool claimed = false;
  uint64_t token = 0;
};

std::optional<Snapshot> snapshot_helper_records(std::optional<uint64_t> restart_token) {
  auto g = lock_helper_registry();
  if (g.poisoned()) return std::nullopt;
  Snapshot s;
  if (!restart_token) {
    if (g->registry_phase == HelperRegistryPhase::RestartPending) {
      // While a restart is pending, an exit sweep goes on only with no helpers registered, and it
      // leaves the phase unchanged.
      if (!g->helpers.empty()) return std::nullopt;
      return s;
    }
    g->registry_phase = HelperRegistryPhase::ExitClosed;
  } else {
    // A stale token stops here, before a claim is noted: if the registry holds 8, a sweep for 7
    // fails without releasing anything.
    if (g->registry_phase != HelperRegistryPhase::RestartSweep ||
        g->restart_token != *restart_token)
      return std::nullopt;
    s.claimed = true;
    s.token = *restart_token;
  }
  // The sweep walks this copy because finalising erases entries from the map.
  for (auto& [id, rec] : g->helpers) s.records.push_back(rec);
  return s;
}

// Takes the record's child out and reaps it; false when it survives its kill (it goes back).
bool reap_slot_child(ClipboardHelperRecord& record) {
  auto child = take_helper_child(record);
  if (!child) return true;
  if (!terminate_and_reap_child(*child, Clock::now())) {
    // Back in its slot, the child makes finalising answer ReapFailed and stays available for
    // another attempt.
    restore_helper_child(record, std::move(child));
    return false;
  }
  mark_helper_reaped(record);
  child.reset();
  return true;
}

bool full_sweep(std::optional<uint64_t> restart_token) {
  auto snap = snapshot_helper_records(restart_token);
  if (!snap) return false;
  cleanup_owned_payloads(std::nullopt);
  bool settled = true;
  // Every record is flagged before the first wait, so the helpers can wind down together rather
  // than one after another.
  for (auto& r : snap->records) r->shutdown_requested.store(true);
  for (auto& r : snap->records) {
    if (!wait_helper_finished(*r)) {
      settled = false;
      continue;
    }
    if (!reap_slot_child(*r)) {
      settled = false;
      continue;
    }
    if (auto c = finalize_helper_payload(*r)) {
      // A file that could not be removed does not hold the sweep back once its record is
      // unregistered, so the sweep can succeed with that file still on disk.
      if (!(*c == Category::PermissionDenied && !is_helper_registered(r->operation_id)))
        settled = false;
    }
  }
  cleanup_owned_payloads(std::nullopt);
  bool empty = false;
  {
    auto g = lock_helper_registry();
    if (g.poisoned())
      settled = false;
    else
      empty = g->helpers.empty();
  }
  // A helper registered after the snapshot leaves the map non-empty, so the sweep fails even if
  // each copied record settled.
  if (settled && empty) return true;
  if (snap->claimed) release_restart_claim(snap->token);
  return false;
}

}  // namespace

std::optional<Category> finalize_helper_payload(ClipboardHelperRecord& record) {
  // Serialises finalisers of one record; a later one finds it unregistered and returns none, just
  // as after a success. A ReapFailed from the checks below leaves it registered for another try.
  std::lock_guard fl(record.finalize_lock);
  {
    auto g = lock_helper_registry();
    if (g.poisoned() || !registered_as(g, record)) return std::nullopt;
  }
  {
    auto rs = record.run_state.lock();
    if (rs.poisoned() || (rs->run_started && !rs->run_finished) ||
        (rs->child_spawned && !rs->child_reaped))
      return Category::ReapFailed;
  }
  {
    auto cs = record.child_slot.lock();
    if (cs.poisoned() || *cs) return Category::ReapFailed;
  }
  auto identity = read_payload_identity(record);
  auto path = read_payload_path(record);
  if (identity && path) {
    bool scrubbed_by_fd = false;
    if (!record.payload.is_poisoned()) {
      int dup = -1;
      bool has_fd = false;
      {
        auto g = record.payload.lock();
        has_fd = *g && (*g)->fd() >= 0;
        if (has_fd) {
          if ((*g)->identity() != *identity) return Category::ReapFailed;
          auto fid = fd_identity((*g)->fd());
          if (!fid || *fid != *identity) return Category::ReapFailed;
          // The duplicate lets the scrub run after the payload lock is released.
          dup = ::fcntl((*g)->fd(), F_DUPFD_CLOEXEC, 0);
          if (dup < 0) return Category::ReapFailed;
        }
      }
      if (has_fd) {
        auto s = scrub_payload_fd(dup, *identity);
        ::close(dup);
        if (!s) return Category::ReapFailed;
        scrubbed_by_fd = true;
      }
    }
    // Reached when the payload has no descriptor or its lock is poisoned; a file already missing
    // needs no scrub.
    if (!scrubbed_by_fd) {
      auto exists = payload_path_exists(*path);
      if (!exists) return Category::ReapFailed;
      if (*exists && !scrub_payload_path(*path, record.operation_id, *identity))
        return Category::ReapFailed;
    }
  }

  std::optional<HelperPayload> taken;
  {
    auto g = record.payload.lock();
    taken = std::move(*g);
    *g = std::nullopt;
  }
  std::optional<Category> failure;
  std::optional<std::filesystem::path> pending;
  if (taken) {
    std::filesystem::path p = taken->path();
    failure = remove_taken(p, record.operation_id, identity);
    if (!failure) {
      taken.reset();
    } else {
      {
        auto g = record.payload.lock();
        *g = std::move(taken);
      }
      if (auto sp = read_payload_path(record)) {
        auto id = parse_payload_file_name(*sp);
        // Only a name that parses to this operation is kept for retry, since cleanup forgets
        // entries whose name does not match.
        if (id && *id == record.operation_id) pending = *sp;
      }
    }
  }

  auto g = lock_helper_registry();
  if (g.poisoned() || !registered_as(g, record)) return std::nullopt;
  // The record is unregistered even when the removal failed; the failure is still returned.
  g->helpers.erase(record.operation_id);
  if (g->active_operation == record.operation_id) g->active_operation.reset();
  if (pending) {
    // Registry first, then the payload slot.
    if (auto id = read_payload_identity(record))
      g->owned_payloads[*pending] = OwnedPayloadEntry{*pending, record.operation_id, *id};
  }
  return failure;
}

void cleanup_owned_payloads(const std::optional<Uuid>& operation_id) {
  std::vector<OwnedPayloadEntry> entries;
  {
    auto g = lock_helper_registry();
    if (g.poisoned()) return;
    for (auto& [path, e] : g->owned_payloads)
      if (!operation_id || e.operation_id == *operation_id) entries.push_back(e);
  }
  for (const auto& e : entries) {
    // true: forget the entry; false: keep it for the next pass.
    bool forget = [&] {
      struct stat st {};
      // A missing file ends the entry; another error, such as EACCES, keeps it for a retry.
      if (::lstat(e.path.c_str(), &st) != 0) return errno == ENOENT;
      auto id = parse_payload_file_name(e.path);
      // A different file now at this path is left alone and only the entry is dropped.
      if (!id || *id != e.operation_id || !S_ISREG(st.st_mode) ||
          static_cast<uint64_t>(st.st_dev) != e.identity.device ||
          static_cast<uint64_t>(st.st_ino) != e.identity.inode)
        return true;
      auto re = recheck_payload_path(e.path, e.operation_id);
      if (!re) return re.error() != Category::PermissionDenied;
      int fd = ::open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return errno == ENOENT;
      // Checks the opened file itself, as the path may have changed since the lstat.
      auto fid = fd_identity(fd);
      if (!fid || *fid != e.identity) {
        ::close(fd);
        return true;
      }
      bool gone = ::unlink(e.path.c_str()) == 0 || errno == ENOENT;
      ::close(fd);
      return gone;
    }();
    if (!forget) continue;
    auto g = lock_helper_registry();
    if (g.poisoned()) continue;
    auto it = g->owned_payloads.find(e.path);
    // The lock was released meanwhile, so an entry replaced under the same path is kept.
    if (it != g->owned_payloads.end() && it->second.operation_id == e.operation_id &&
        it->second.identity == e.identity)
      g->owned_payloads.erase(it);
  }
}

bool sweep_clipboard_helpers() { return full_sweep(std::nullopt); }

bool sweep_clipboard_helpers_for_restart(uint64_t token) { return full_sweep(token); }

bool sweep_clipboard_operation(const Uuid& operation_id) {
  cleanup_owned_payloads(operation_id);
  RecordPtr record;
  {
    auto g = lock_helper_registry();
    if (!g.poisoned()) {
      auto it = g->helpers.find(operation_id);
      if (it != g->helpers.end()) record = it->second;
    }
  }
  // Does not wait: an unfinished helper stays registered, which makes the result false.
  if (record && is_helper_finished(*record)) {
    if (reap_slot_child(*record)) (void)finalize_helper_payload(*record);
    cleanup_owned_payloads(operation_id);
  }
  auto g = lock_helper_registry();
  if (g.poisoned()) return false;
  if (g->active_operation == operation_id || g->helpers.count(operation_id)) return false;
  // Unlike the full sweep, a leftover owned file counts as unsettled here.
  for (auto& [path, e] : g->owned_payloads)
    if (e.operation_id == operation_id) return false;
  return true;
}

}  // namespace pixmaron::clipboard
