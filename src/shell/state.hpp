// Managed state: objects registered once with the shell and looked up by type from any thread.
// A lookup of a type that was never registered yields nullptr.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace pixmaron::shell {

class StateRegistry {
 public:
  // Registers `value` under its type. A second registration of the same type is refused
  // (returns false) and keeps the first.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    auto [it, inserted] = map_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(value));
    if (inserted) order_.push_back(std::type_index(typeid(T)));
    return inserted;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lk(mu_);
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  std::vector<std::type_index> registration_order() const {
    std::lock_guard lk(mu_);
    return order_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    map_.clear();
    order_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
  std::vector<std::type_index> order_;
};

}  // namespace pixmaron::shell
