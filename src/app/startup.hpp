// Start-up, exit handling and the shell hooks of the application.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::app {

// Builds and runs the application; never returns.
[[noreturn]] void run(int argc, char** argv);

// Removes clipboard payload files of earlier runs: regular, mode 0600, owned by us, not from
// the future and at least a day old. Everything that fails is skipped silently.
void sweep_stale_clipboard_payloads(std::chrono::system_clock::time_point now);
// Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 on Wayland when it is not set (or not UTF-8).
// Removes XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_STATE_HOME when not absolute.
void drop_relative_xdg_base_dirs();
void prepare_wayland_environment();
// Sets JSC_forceRAMSize to 512 MiB for the web processes unless it is set: the script heap is then
// collected as it grows instead of being sized for all of the machine's memory.
inline constexpr const char* kWebHeapRamSizeVariable = "JSC_forceRAMSize";
inline constexpr const char* kWebHeapRamSize = "536870912";
void size_web_process_heap();
// Registers the managed state objects in their fixed order.
void register_managed_state(shell::StateRegistry& state);

Status setup_app(shell::App& app);
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);
void run_event_handler(shell::App& app, shell::RunEvent& event);
void on_single_instance(shell::App& app, const std::vector<std::string>& argv, const std::string& cwd);
// Ends the capture that a crash of the pages' web process interrupted.
void on_web_process_terminated(shell::App& app);

// Set the first time an exit request is held back; at most one drain per process.
extern std::atomic<bool> exit_drain_started;

}  // namespace pixmaron::app
