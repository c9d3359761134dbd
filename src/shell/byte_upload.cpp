#include "shell/byte_upload.hpp"

#include <algorithm>
#include <cstring>

namespace pixmaron::shell {

bool ByteUpload::add(size_t offset, std::vector<uint8_t> bytes) {
  if (offset > length_ || bytes.size() > length_ - offset) return false;
  if (bytes.empty()) return true;
  size_t begin = offset, end = offset + bytes.size();
  // Merge with every range that overlaps or touches [begin, end).
  auto it = ranges_.upper_bound(begin);
  if (it != ranges_.begin() && std::prev(it)->second >= begin) --it;
  while (it != ranges_.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    covered_ -= it->second - it->first;
    it = ranges_.erase(it);
  }
  ranges_.emplace(begin, end);
  covered_ += end - begin;
  held_ += bytes.size();
  parts_.emplace_back(offset, std::move(bytes));
  return true;
}

std::vector<uint8_t> ByteUpload::take() {
  if (!whole()) return {};
  std::vector<uint8_t> out;
  if (parts_.size() == 1) {
    out = std::move(parts_.front().second);  // one part with all of it: no copy
  } else {
    out.resize(length_);
    for (auto& [at, bytes] : parts_) {
      std::memcpy(out.data() + at, bytes.data(), bytes.size());
      std::vector<uint8_t>().swap(bytes);  // each part's memory goes as soon as it is copied
    }
  }
  parts_.clear();
  ranges_.clear();
  covered_ = held_ = 0;
  return out;
}

}  // namespace pixmaron::shell
