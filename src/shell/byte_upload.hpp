// One byte argument that a page sends in parts, put together here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace pixmaron::shell {

// The parts of one upload of a declared length, kept as they arrive: memory follows the bytes
// received, not the length declared. The upload is whole only when every byte of the length has
// arrived; parts that cover the same bytes twice count once (where they overlap, the later
// part's bytes are the ones kept).
class ByteUpload {
 public:
  explicit ByteUpload(size_t length) : length_(length) {}

  size_t length() const { return length_; }
  // Takes the bytes of a part that starts at `offset`. False, and nothing taken, when they
  // would reach past the declared length.
  bool add(size_t offset, std::vector<uint8_t> bytes);
  // Bytes of the length that have arrived (each counted once).
  size_t covered() const { return covered_; }
  // Bytes of memory that the parts hold.
  size_t held() const { return held_; }
  bool whole() const { return covered_ == length_; }
  // The whole buffer, only when whole(); the upload is empty afterwards.
  std::vector<uint8_t> take();

 private:
  size_t length_;
  size_t covered_ = 0;
  size_t held_ = 0;
  std::vector<std::pair<size_t, std::vector<uint8_t>>> parts_;  // in the order they arrived
  std::map<size_t, size_t> ranges_;  // the covered ranges, begin → end, none touching another
};

}  // namespace pixmaron::shell
