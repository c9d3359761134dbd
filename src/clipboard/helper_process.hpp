// The executable in clipboard-helper mode: places one PNG on the clipboard, prints one JSON line
// and exits.
#pragma once
#include <cstdint>
#include <vector>

#include "clipboard/helper_protocol.hpp"
#include "common/result.hpp"

namespace pixmaron::clipboard {

// True when any command-line argument is exactly "--clipboard-helper".
bool is_helper_invocation(int argc, char** argv);
// Runs the helper; returns the process exit code (0 or 1).
int run_clipboard_helper(int argc, char** argv);

struct DecodedImage {
  std::vector<uint8_t> rgba;  // 8-bit RGBA, top to bottom, no padding
  uint32_t width = 0, height = 0;
  // The payload itself is a plain PNG of exactly these pixels (8-bit RGB or RGBA, not
  // interlaced, nothing but IHDR, IDAT and IEND, read to its end without a warning), so it can
  // be offered as it stands instead of being encoded again.
  bool payload_is_plain = false;
};
// Checks the header and the decode budget, then decodes the first image to 8-bit RGBA (grey
// images are widened from grey+alpha). Every failure is "invalidPayload".
Result<DecodedImage, Category> decode_payload_png(const std::vector<uint8_t>& bytes);
// The fast road for a plain payload (see DecodedImage): true when it is one and everything a
// decoder could refuse in it checks out (header, decode budget, every chunk's CRC, the zlib
// stream with its checksum and nothing after it, exactly the scanline bytes, a known filter on
// every row). False for any other payload, which then goes to decode_payload_png.
bool plain_payload_checks_out(const std::vector<uint8_t>& bytes);

}  // namespace pixmaron::clipboard
