// Clean-up of clipboard operations: the payload finalisation of one record, the retry pass over
// payload files that could not be removed, and the sweeps at exit, at restart and for one
// operation (the capture clean-up's payload step).
#pragma once

#include <cstdint>
#include <optional>

#include "clipboard/helper_registry.hpp"
#include "common/uuid.hpp"

namespace pixmaron::clipboard {

// Scrubs and removes the record's payload file and unregisters the record; refuses with
// "reapFailed" while its run or helper process is not finished with.
std::optional<Category> finalize_helper_payload(ClipboardHelperRecord& record);
// Retries the removal of owned payloads (all, or one operation's).
void cleanup_owned_payloads(const std::optional<Uuid>& operation_id);

// The exit sweep: closes the registry for good and settles every registered helper; true when
// nothing is left.
bool sweep_clipboard_helpers();
// The restart sweep under the claim `token`; releases the claim when it does not settle.
bool sweep_clipboard_helpers_for_restart(uint64_t token);
// The clean-up of one operation; true when nothing of it is left in the registry. Blocking: run
// it on the blocking pool.
bool sweep_clipboard_operation(const Uuid& operation_id);

}  // namespace pixmaron::clipboard
