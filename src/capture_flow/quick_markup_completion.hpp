// The asynchronous commands that end a Quick Markup session from its window: copy (clipboard
// delivery, then completion), save (completion after the page wrote the file) and cancel. They
// fail with the finalisation error record rather than the coordinator's error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "clipboard/helper_run.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::capture {

struct QuickMarkupFinalizeErrorPayload {
  std::string category = "session";
  std::optional<Uuid> operation_id;
  bool retryable = false;
  bool session_locked = true;
  friend bool operator==(const QuickMarkupFinalizeErrorPayload&,
                         const QuickMarkupFinalizeErrorPayload&) = default;
};
// {"category","operationId","retryable","sessionLocked"} (alphabetical, so json keeps the order)
json to_json(const QuickMarkupFinalizeErrorPayload& e);

QuickMarkupFinalizeErrorPayload finalize_error_from_coordinator(
    const CaptureCoordinatorError& error, std::optional<Uuid> operation_id, bool session_locked);

using FinalizeResult = Result<CaptureReleaseResult, QuickMarkupFinalizeErrorPayload>;

// The clipboard image delivery: base64 PNG, operation id, acknowledged owner required.
using ClipboardDelivery =
    std::function<clipboard::ClipboardOutcome(shell::App*, std::string, const Uuid&, bool)>;
// The system's delivery (clipboard::copy_image_via_helper).
ClipboardDelivery default_clipboard_delivery();

FinalizeResult complete_quick_markup_copy(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const Uuid& session_id, const Uuid& operation_id, const std::string& caller_label,
    const ClipboardDelivery& deliver = default_clipboard_delivery());
FinalizeResult complete_quick_markup_save(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const Uuid& session_id, const Uuid& operation_id, const std::string& caller_label);
FinalizeResult cancel_quick_markup_session(
    shell::App* app, const std::shared_ptr<Guarded<CaptureCoordinator>>& coordinator,
    const Uuid& session_id, const std::string& caller_label);

}  // namespace pixmaron::capture
