// Shared fixtures of the clipboard tests: a private X server, PNG fixtures, running the helper
// (this test binary doubles as the helper executable) and stand-in helper scripts.
#pragma once

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/helper_child.hpp"
#include "common/uuid.hpp"

namespace pixmaron::clipboard::testing {

// A private Xvfb on a free display number; DISPLAY points at it while the object lives.
class PrivateXServer {
 public:
  PrivateXServer();
  ~PrivateXServer();
  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> old_display_;
};

// Writes a PNG of any colour type and depth from packed rows (no filter bytes).
std::vector<uint8_t> make_png(uint32_t w, uint32_t h, int color_type, int depth,
                              const std::vector<uint8_t>& packed_rows, bool interlaced = false,
                              const std::vector<png_color>& palette = {});
// An RGBA test image with a gradient and varying alpha.
std::vector<uint8_t> test_rgba(uint32_t w, uint32_t h);
// Incompressible RGBA: its PNG is about as large as the pixels (large enough for INCR).
std::vector<uint8_t> noise_rgba(uint32_t w, uint32_t h);
// Decodes an 8-bit PNG to RGBA with libpng's simplified reader (independent of the helper's).
std::optional<std::vector<uint8_t>> decode_rgba(const std::vector<uint8_t>& png, uint32_t& w,
                                                uint32_t& h);

struct ProcessResult {
  int exit_code = -1;
  std::string out;
};
// Runs a program with arguments (argv[0] included) and collects its standard output.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::seconds limit = std::chrono::seconds(30));
// Runs this test binary in helper mode with the given arguments after "--clipboard-helper".
ProcessResult run_helper(const std::vector<std::string>& args);
// Reads CLIPBOARD as image/png with xclip; nullopt when it fails.
std::optional<std::vector<uint8_t>> xclip_read_png();

std::vector<uint8_t> read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& data, mode_t mode);
// A payload-named path for the operation in the temporary directory.
std::filesystem::path payload_path_for(const Uuid& op, const std::string& suffix = "abcdef");
std::string identity_of(const std::filesystem::path& p);

// Detached clipboard servers on the display: processes of this test binary (other than this
// one) whose environment names the display.
int count_detached_servers(const std::string& display);

// A stand-in helper: an executable shell script in a private directory.
std::filesystem::path write_script(const std::string& name, const std::string& body);

}  // namespace pixmaron::clipboard::testing
