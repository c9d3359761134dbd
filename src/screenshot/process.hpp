// Running an external program (grim, which) with an argument vector, its standard input closed
// and its output captured. The run ends when the program exits, or when the calling job is
// cancelled or reaches its deadline: the child is then killed and reaped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::screenshot {

struct ProgramOutput {
  bool success = false;  // exited with status 0
  int exit_code = -1;    // -1 when killed by a signal
  std::vector<uint8_t> out;
  std::string err;
};

struct ProgramFailure {
  enum class Kind { StartFailed, Stopped };
  Kind kind = Kind::StartFailed;
  std::string text;  // the system's error text, or why the run was stopped
};

// `limit` bounds the run besides the job's own deadline.
Result<ProgramOutput, ProgramFailure> run_program(
    const std::vector<std::string>& argv,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(const std::string& bytes);

}  // namespace pixmaron::screenshot
