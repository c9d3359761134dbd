// The clipboard service and its page commands: one clipboard operation at a time, run through
// the helper process on the blocking pool.
#pragma once

#include <optional>
#include <string>

#include "clipboard/helper_run.hpp"

namespace pixmaron::shell {
class App;
}

namespace pixmaron::clipboard {

// Admits the operation, runs it on the blocking pool and waits for its outcome. With the
// acknowledged-owner flag set it answers "unsupported" at once: delivery is best effort only.
ClipboardOutcome copy_image_via_helper(shell::App* app, CopyImage image, const Uuid& operation_id,
                                       bool require_acknowledged_owner);

// The bodies of the commands, callable without a dispatcher.
Result<ordered_json, ordered_json> copy_image_to_clipboard(
    shell::App* app, std::string base64, std::optional<bool> require_acknowledged_owner,
    std::optional<std::string> operation_id);
// The same copy for PNG bytes that native code encoded (a fresh operation id, best-effort
// delivery), with the same answers.
Result<ordered_json, ordered_json> copy_png_to_clipboard(shell::App* app, std::vector<uint8_t> png);
Result<ordered_json, ordered_json> stop_clipboard_operation(const std::string& operation_id);
ordered_json clipboard_image_capability(std::optional<bool> require_acknowledged_owner);
// Claims the registry, sweeps every helper and, once settled, asks the shell for a restart
// (`app` null in tests: the restart request is skipped).
Result<ordered_json, ordered_json> request_restart(shell::App* app);

}  // namespace pixmaron::clipboard
