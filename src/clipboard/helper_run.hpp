// The application's side of one clipboard copy: checks the image without decoding it, writes
// the payload file, starts this executable in helper mode, waits for its answer, finishes the
// payload and traces the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clipboard/helper_child.hpp"
#include "clipboard/helper_registry.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::clipboard {

inline constexpr size_t kMaxBase64Bytes = 69905067;

struct ClipboardCopyResult {
  Uuid operation_id;
  uint64_t duration_ms = 0;
};

struct ClipboardErrorPayload {
  Category category = Category::Internal;
  std::optional<Uuid> operation_id;
  bool retryable = false;
  bool delivery_acknowledged = false;
};

using ClipboardOutcome = Result<ClipboardCopyResult, ClipboardErrorPayload>;

ClipboardErrorPayload make_clipboard_error(Category category, std::optional<Uuid> operation_id);
// {"category","deliveryAcknowledged","operationId","retryable"}, keys sorted (a plain json keeps
// them so on the way to the page); operationId null when none.
json serialize_clipboard_error(const ClipboardErrorPayload& e);
// {"operationId","phase":"ready","durationMs"}.
ordered_json serialize_copy_result(const ClipboardCopyResult& r);

// The image of a copy: the page's base64 text of a PNG, or PNG bytes that native code encoded
// itself (they skip the text's checks, not the image's).
using CopyImage = std::variant<std::string, std::vector<uint8_t>>;

// Blocking; runs on the blocking pool. Never throws: a failure inside the run is caught and
// cleaned up. `app` may be null (no progress event is sent then).
ClipboardOutcome run_clipboard_helper_operation(shell::App* app, CopyImage image, RecordPtr record,
                                                bool require_acknowledged_owner);

// The path through which the helper program built into the executable is started, made on
// first use; none where it cannot be (the run then starts the executable in helper mode).
std::optional<std::string> built_in_helper_program();

// Tests: run another program as the helper (a stand-in, or the built executable), and shorten
// the wait's limits. nullopt restores the defaults.
void set_helper_program_for_testing(std::optional<std::string> program);
void set_helper_wait_limits_for_testing(std::optional<HelperWaitLimits> limits);

}  // namespace pixmaron::clipboard
