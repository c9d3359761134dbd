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
ClipboardOutcome copy_image_via_helper(shell::App* app, std::string base64,
                                       const Uuid& operation_id, bool require_acknowledged_owner);

// The bodies of the commands, callable without a dispatcher.
Result<ordered_json, ordered_json> copy_image_to_clipboard(
    shell::App* app, std::string base64, std::optional<bool> require_acknowledged_owner,
    std::optional<std::string> operation_id);
Result<ordered_json, ordered_json> stop_clipboard_operation(const std::string& operation_id);
ordered_json clipboard_image_capability(std::optional<bool> require_acknowledged_owner);
// Claims the registry, sweeps every helper and, once settled, asks the shell for a restart
// (`app` null in tests: the restart request is skipped).
Result<ordered_json, ordered_json> request_restart(shell::App* app);

}  // namespace pixmaron::clipboard
