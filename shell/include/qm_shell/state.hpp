#pragma once
// Shared state looked up by type: one value per type, kept for the life of the
// registry. Values are never replaced or removed, so references stay valid.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace qm::shell {

class StateRegistry {
 public:
  // Keeps a T built from `args`; returns false (and builds nothing) when a T
  // is already kept.
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) return false;
    it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return true;
  }

  // Keeps `value` under its type; a second value of a type already kept is dropped.
  template <class T>
  bool manage(T value) {
    return emplace<T>(std::move(value));
  }

  // The kept T, or nullptr.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qm::shell
