/*
 * Fills buffers with random bytes and draws bounded indexes from them; whatever getrandom leaves
 * unfilled comes from std::random_device, one draw a byte.
 */
#include "common/random.hpp"

#include <sys/random.h>

#include <random>

namespace pixmaron {

void fill_random(uint8_t* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = getrandom(out + done, len - done, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < len) {
    std::random_device rd;
    for (; done < len; ++done) out[done] = static_cast<uint8_t>(rd());
  }
}

uint32_t random_below(uint32_t bound) {
  // Rejection sampling keeps the draw uniform.
  uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  for (;;) {
    uint32_t v;
    fill_random(reinterpret_cast<uint8_t*>(&v), sizeof v);
    // With bound 10 the limit is 4294967290, so the six highest values are drawn again.
    if (v < limit) return v % bound;
  }
}

}  // namespace pixmaron
