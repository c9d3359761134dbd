#pragma once
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace pixmaron {
using json = nlohmann::json;

// The object type of ordered_json: members stay in the order they were written, and two objects
// are equal when they hold the same members, in whatever order (as for JSON objects, and as for
// `json`, so an ordered value compares equal to the same value built as `json`).
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct WrittenOrderMap : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>::ordered_map;
  friend bool operator==(const WrittenOrderMap& a, const WrittenOrderMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      auto it = b.find(key);
      if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
  }
};

// Ordered objects keep the key order in which records are written, where a file or answer must
// be byte-for-byte stable.
using ordered_json = nlohmann::basic_json<WrittenOrderMap>;
}  // namespace pixmaron
