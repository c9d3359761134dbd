#pragma once
#include <cstddef>
#include <cstdint>

namespace pixmaron {
// Fills the buffer from the kernel's random source (getrandom), falling back to std::random_device.
void fill_random(uint8_t* out, size_t len);
// A uniformly drawn index below `bound` (bound > 0).
uint32_t random_below(uint32_t bound);
}  // namespace pixmaron
