/*
 * Carries one copy from image to result: it bounds and decodes the input, writes a payload file,
 * spawns a helper on that file, waits for it and finalises the payload. The shared record links
 * the run to other threads: the payload and the child sit in its slots, its flags tell how far the
 * run has come, and its shutdown flag is read before the spawn and handed to the wait. Failures
 * before the spawn leave through one local lambda, later ones through the wait's outcome, and an
 * exception leads to a second block that stops the child and settles the payload. The run is
 * marked finished before its payload is finalised.
 */
#include "clipboard/helper_run.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "clipboard/helper_cleanup.hpp"
#include "common/base64.hpp"
#include "common/fd_io.hpp"

// The stripped helper program, placed in the executable by the build.
extern "C" const unsigned char pixmaron_clipboard_helper_image[];
extern "C" const unsigned char pixmaron_clipboard_helper_image_end[];

namespace pixmaron::clipboard {

namespace {
// Guards both test overrides below. Readers copy the value out under the lock, so a run keeps what
// it read even if a test changes the override afterwards.
std::mutex g_test_mu;
std::optional<std::string> g_test_program;
std::optional<HelperWaitLimits> g_test_limits;

std::optional<std::string> self_program() {
  // The running executable must be known; it is then started through /proc/self/exe itself, so
  // that an executable replaced on disk (an update) cannot break copies.
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Only success matters here; the link's text is not used, so a truncated path would do no harm.
  if (n <= 0) return std::nullopt;
  return std::string("/proc/self/exe");
}

// The helper program carried inside the executable (CMakeLists.txt), once as a sealed in-memory
// file; -1 when there is none or it cannot be made.
int built_in_helper_fd() {
  // The static initialiser runs once, even with concurrent callers, and its result is kept: a
  // failure stays -1 for the life of the process, and a good descriptor is never closed, so paths
  // naming it stay valid.
  static const int fd = [] {
    const size_t size =
        static_cast<size_t>(pixmaron_clipboard_helper_image_end - pixmaron_clipboard_helper_image);
    if (size == 0) return -1;
    int fd = ::memfd_create("pixmaron-clipboard-helper", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // The image must be written before sealing, since the write seal would refuse it. The seals
    // then fix size and contents, and F_SEAL_SEAL prevents any change to the set of seals.
    if (!write_all(fd, pixmaron_clipboard_helper_image, size) ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }();
  return fd;
}

// What the run starts: the built-in helper program, whose start does not load the toolkit, and
// the executable itself in helper mode where that program cannot be started (no in-memory
// files, or a system that refuses to run them). Both behave alike, sharing their code.
std::vector<std::string> helper_programs() {
  {
    // A test program replaces the whole list, so a run that cannot start it has nothing to fall
    // back on.
    std::lock_guard lk(g_test_mu);
    if (g_test_program) return {*g_test_program};
  }
  std::vector<std::string> programs;
  if (auto built_in = built_in_helper_program()) programs.push_back(*built_in);
  if (auto self = self_program()) programs.push_back(*self);
  return programs;
}

// Becomes the helper's argv[0]. readlink adds no terminator, so the string is built from the
// returned length.
std::string program_name() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "pixmaron";
  return std::string(buf, static_cast<size_t>(n));
}

HelperWaitLimits wait_limits() {
  std::lock_guard lk(g_test_mu);
  return g_test_limits.value_or(HelperWaitLimits{});
}

// Sets one run-state flag, chosen by member pointer, under the record's lock. A poisoned state is
// left as it was.
void set_flag(ClipboardHelperRecord& r, bool HelperRunState::*flag, bool value) {
  auto g = r.run_state.lock();
  if (g.poisoned()) return;
  (*g).*flag = value;
}

ClipboardErrorPayload error_after_wait(Category c, const Uuid& op, bool ready_seen) {
  auto e = make_clipboard_error(c, op);
  e.delivery_acknowledged = ready_seen;
  // Once the helper has reported ready, a retry is ruled out whatever the category: TimedOut is
  // retryable by default, but with ready_seen true it comes back as not retryable and
  // acknowledged.
  if (ready_seen) e.retryable = false;
  return e;
}
}  // namespace

ClipboardErrorPayload make_clipboard_error(Category category, std::optional<Uuid> operation_id) {
  ClipboardErrorPayload e;
  e.category = category;
  e.operation_id = operation_id;
  // Categories outside this list, such as InvalidPayload and SpawnFailed, are reported as not
  // retryable.
  e.retryable = category == Category::PermissionDenied || category == Category::NativeFailure ||
                category == Category::UnexpectedEof || category == Category::TimedOut ||
                category == Category::Shutdown;
  e.delivery_acknowledged = false;
  return e;
}

json serialize_clipboard_error(const ClipboardErrorPayload& e) {
  json j = json::object();
  j["category"] = clipboard_category_name(e.category);
  j["deliveryAcknowledged"] = e.delivery_acknowledged;
  j["operationId"] = e.operation_id ? json(e.operation_id->str()) : json(nullptr);
  j["retryable"] = e.retryable;
  return j;
}

ordered_json serialize_copy_result(const ClipboardCopyResult& r) {
  ordered_json j = ordered_json::object();
  j["operationId"] = r.operation_id.str();
  j["phase"] = "ready";
  j["durationMs"] = r.duration_ms;
  return j;
}

std::optional<std::string> built_in_helper_program() {
  // Through the application's own descriptor table: the helper inherits no descriptor.
  int fd = built_in_helper_fd();
  if (fd < 0) return std::nullopt;
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

void set_helper_program_for_testing(std::optional<std::string> program) {
  std::lock_guard lk(g_test_mu);
  g_test_program = std::move(program);
}

void set_helper_wait_limits_for_testing(std::optional<HelperWaitLimits> limits) {
  std::lock_guard lk(g_test_mu);
  g_test_limits = limits;
}

ClipboardOutcome run_clipboard_helper_operation(shell::App* app, CopyImage image, RecordPtr record,
                                                bool require_acknowledged_owner) {
  set_flag(*record, &HelperRunState::run_started, true);
  const Uuid op = record->operation_id;
  const auto run_start = Clock::now();
  try {
    format_helper_trace_detail(op, "clipboard.helper.started", "starting", {}, std::nullopt);

    // Ends a run that has no child to reap. A category returned by the finalisation wins over the
    // one passed in, so a payload problem hides the original reason.
    auto early = [&](const char* phase, Category c) -> ClipboardOutcome {
      mark_helper_finished(*record);
      Category category = finalize_helper_payload(*record).value_or(c);
      format_helper_trace_detail(op, "clipboard.helper.finished", phase, Clock::now() - run_start,
                                 category);
      return err(make_clipboard_error(category, op));
    };

    std::vector<uint8_t> payload;
    if (auto* base64 = std::get_if<std::string>(&image)) {
      if (base64->size() > kMaxBase64Bytes) return early("failed", Category::InvalidPayload);
      auto decoded = base64_decode(*base64);
      // Swapping with an empty string gives the buffer back, which clear() need not do, so the
      // text does not stay in memory beside the decoded bytes.
      std::string().swap(*base64);
      if (!decoded) return early("failed", Category::InvalidPayload);
      payload = std::move(*decoded);
    } else {
      payload = std::move(std::get<std::vector<uint8_t>>(image));
    }
    // Applies to both kinds of input; bytes from native code have not passed the base64 limit
    // above.
    if (payload.size() > kMaxPayloadBytes) return early("failed", Category::InvalidPayload);
    auto pre = validate_png_header(payload.data(), payload.size());
    if (!pre || !within_decode_budget(payload.size(), *pre))
      return early("failed", Category::InvalidPayload);

    auto created = create_payload_file(op, payload.data(), payload.size());
    if (!created) return early("failed", Category::PermissionDenied);
    std::vector<uint8_t>().swap(payload);
    // Path and identity are copied out now because the payload object is about to be moved into
    // the record.
    const std::string payload_path = created->path().string();
    const PayloadIdentity identity = created->identity();
    {
      auto g = record->payload.lock();
      if (!g.poisoned()) {
        *g = std::move(created).value();
      }
      // With a poisoned slot the file stays unregistered; the creation descriptor closes here.
    }

    // Checked after the file is in the record, so that the early exit can finalise it, and before
    // a helper exists that would have to be stopped.
    if (record->shutdown_requested.load()) return early("shutdown", Category::Shutdown);

    const auto programs = helper_programs();
    if (programs.empty()) return early("failed", Category::SpawnFailed);
    std::vector<std::string> args;
    // Nine is the program name, seven fixed arguments and the optional flag.
    args.reserve(9);
    args.push_back(program_name());
    for (const std::string& a :
         {std::string("--clipboard-helper"), std::string("--operation-id"), op.str(),
          std::string("--png"), payload_path, std::string("--payload-identity"),
          format_payload_identity(identity)})
      args.push_back(a);
    if (require_acknowledged_owner) args.push_back("--require-acknowledged-owner");
    auto spawned = spawn_helper_process(programs.front(), args);
    // Later programs are tried only while no spawn has succeeded, so at most one helper is
    // started.
    for (size_t i = 1; !spawned && i < programs.size(); ++i)
      spawned = spawn_helper_process(programs[i], args);
    if (!spawned) return early("failed", Category::SpawnFailed);
    {
      auto g = record->run_state.lock();
      if (!g.poisoned()) {
        g->child_spawned = true;
        g->child_reaped = false;
      }
    }

    // The child passes through the record's slot, where other holders of the record can reach it.
    // The take below can therefore come back empty, and this run then has no child to wait for.
    restore_helper_child(*record, make_helper_child(*spawned, op));
    auto child = take_helper_child(*record);
    if (!child) {
      mark_helper_finished(*record);
      auto c = finalize_helper_payload(*record).value_or(Category::ReapFailed);
      return err(make_clipboard_error(c, op));
    }

    // From here an exception puts the child back into the slot through the guard's destructor,
    // where the recovery block below looks for it.
    std::optional<TakenHelperChild> taken;
    taken.emplace(record, std::move(child));
    const auto wait_start = Clock::now();
    HelperWaitOutcome outcome = wait_helper_exit_with_progress(
        taken->child(), wait_start, record->shutdown_requested, app, op, wait_limits());

    if (!outcome.reaped) {
      // The order matters: a thread woken by the finish mark must find the child already in its
      // slot. The payload is not finalised on this path.
      taken.reset();  // the child goes back into the record for the sweeps
      mark_helper_finished(*record);
      Category c = outcome.category.value_or(Category::ReapFailed);
      format_helper_trace_detail(op, "clipboard.helper.finished", "unreaped", outcome.elapsed, c);
      return err(error_after_wait(c, op, outcome.ready_seen));
    }
    // Without this the guard's destructor would put a child that has already been reaped back into
    // the slot.
    taken->reaped = true;
    mark_helper_reaped(*record);
    mark_helper_finished(*record);
    // A finalisation failure takes precedence over the wait's own category: PermissionDenied here
    // hides a TimedOut from the helper.
    auto f = finalize_helper_payload(*record);
    if (f) {
      format_helper_trace_detail(op, "clipboard.helper.finished", "failed", outcome.elapsed, *f);
      return err(error_after_wait(*f, op, outcome.ready_seen));
    }
    if (outcome.category) {
      format_helper_trace_detail(op, "clipboard.helper.finished", "failed", outcome.elapsed,
                                 *outcome.category);
      return err(error_after_wait(*outcome.category, op, outcome.ready_seen));
    }
    format_helper_trace_detail(op, "clipboard.helper.finished", "ready", outcome.elapsed,
                               std::nullopt);
    return ClipboardCopyResult{op, duration_ms(outcome.elapsed)};
  } catch (...) {
    // Unwinding has released what the run held; an unreaped child is back in its slot.
  }

  try {
    record->shutdown_requested.store(true);
    mark_helper_finished(*record);
    cleanup_owned_payloads(std::nullopt);
    bool settled = false;
    if (wait_helper_finished(*record)) {
      bool reaped = true;
      // An empty slot counts as reaped, because there is then no child for this run to stop.
      if (auto child = take_helper_child(*record)) {
        if (terminate_and_reap_child(*child, Clock::now())) {
          mark_helper_reaped(*record);
        } else {
          restore_helper_child(*record, std::move(child));
          reaped = false;
        }
      }
      // The payload is finalised here only once no child is left running from the slot.
      if (reaped) {
        auto f = finalize_helper_payload(*record);
        // PermissionDenied still counts as settled when the operation is no longer registered.
        settled = !f || (*f == Category::PermissionDenied && !is_helper_registered(op));
      }
    }
    cleanup_owned_payloads(std::nullopt);
    Category c = Category::Internal;
    // A settled run reports Internal. Otherwise finalisation is tried once more and its category
    // reported, or ReapFailed if it now succeeds.
    if (!settled) c = finalize_helper_payload(*record).value_or(Category::ReapFailed);
    return err(make_clipboard_error(c, op));
  } catch (...) {
    return err(make_clipboard_error(Category::Internal, op));
  }
}

}  // namespace pixmaron::clipboard
