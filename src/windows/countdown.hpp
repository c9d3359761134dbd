// The countdown window "countdown" before a delayed capture, centred on the pointer's monitor.
#pragma once

#include <cstdint>
#include <string>

#include "capture/capture_coordinator.hpp"
#include "capture/capture_types.hpp"
#include "common/result.hpp"
#include "shell/app.hpp"

namespace pixmaron::windows {

inline constexpr const char* kCountdownLabel = "countdown";
inline constexpr double kCountdownSize = 200;

// "countdown.html?seconds=5&requestId=…&sessionId=…&action=region"
std::string countdown_page_address(uint32_t seconds, const capture::CaptureContinuation& cont);
// The top-left corner (logical) of the 200 × 200 window centred on a monitor's physical
// rectangle at scale s.
std::pair<double, double> countdown_position(int32_t x, int32_t y, uint32_t w, uint32_t h,
                                             double s);
shell::WindowConfig countdown_window_config(const std::string& address, double x, double y);

Result<void, std::string> check_countdown_continuation(
    Guarded<capture::CaptureCoordinator>& coordinator, const capture::CaptureContinuation& cont);

// Worker threads (they wait for the main thread).
Result<void, std::string> show_countdown_window(shell::App& app,
                                                Guarded<capture::CaptureCoordinator>& coordinator,
                                                uint32_t seconds,
                                                const capture::CaptureContinuation& cont);
Result<void, std::string> close_countdown_window(shell::App& app,
                                                 Guarded<capture::CaptureCoordinator>& coordinator,
                                                 const capture::CaptureContinuation& cont);

}  // namespace pixmaron::windows
