#pragma once
// Writable secrets in libsodium's guarded memory (locked, between guard pages, wiped when freed):
// the secret-stream states of a connection, which change with every message, and the scratch
// buffers that secrets pass through before they land in a read-only `SecretBuffer`.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "oriel_keystore_api/error.hpp"
#include "qm_common/result.hpp"

namespace oriel_keystore_api {

// `size` writable bytes of guarded memory, zero-filled; wiped and freed on destruction.
class GuardedBytes {
 public:
  // "InternalSodium" when libsodium cannot give guarded memory.
  static qm::Result<GuardedBytes, OrielError> create(std::size_t size);

  GuardedBytes(GuardedBytes&& o) noexcept : mem_(std::exchange(o.mem_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  GuardedBytes& operator=(GuardedBytes&& o) noexcept {
    if (this != &o) {
      release();
      mem_ = std::exchange(o.mem_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { release(); }

  std::span<std::uint8_t> bytes() { return {static_cast<std::uint8_t*>(mem_), size_}; }
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(mem_), size_}; }
  void* data() { return mem_; }
  std::size_t size() const { return size_; }

 private:
  GuardedBytes(void* mem, std::size_t size) : mem_(mem), size_(size) {}
  void release() noexcept;

  void* mem_ = nullptr;
  std::size_t size_ = 0;
};

// One value of a trivially copyable type in guarded memory.
template <class T>
class Guarded {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static qm::Result<Guarded, OrielError> create() {
    // Rounding the size up keeps the value aligned: the guarded region ends on a page boundary.
    constexpr std::size_t rounded = (sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T);
    auto mem = GuardedBytes::create(rounded);
    if (!mem) return qm::Err{std::move(mem).error()};
    return Guarded(std::move(*mem));
  }
  T& operator*() { return *ptr(); }
  T* operator->() { return ptr(); }
  T* get() { return ptr(); }

 private:
  explicit Guarded(GuardedBytes mem) : mem_(std::move(mem)) { ::new (mem_.data()) T(); }
  T* ptr() { return std::launder(static_cast<T*>(mem_.data())); }
  GuardedBytes mem_;
};

}  // namespace oriel_keystore_api
