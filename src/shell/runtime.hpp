// The task runtime and the blocking pool. Both are pools of threads that grow on demand: a task
// never waits for another task to finish before it starts, so tasks may block (sleep, poll, wait
// for a child). Idle threads are kept for a while and then leave.
#pragma once

#include <functional>
#include <string>

namespace pixmaron::shell {

// Runs an asynchronous command body or a background watch task.
void spawn(std::function<void()> task);
// Runs blocking work: trace writes, helper runs, sweeps, the exit drain.
void spawn_blocking(std::function<void()> task);

}  // namespace pixmaron::shell
