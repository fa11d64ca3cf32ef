/*
 * Allocates zeroed libsodium guarded memory for GuardedBytes and frees it; a zero-size request
 * still reserves one byte, since sodium_malloc is always given at least one.
 */
#include "oriel_keystore_api/guarded.hpp"

#include <sodium.h>

#include "oriel_keystore_api/secret_buffer.hpp"

namespace oriel_keystore_api {

qm::Result<GuardedBytes, OrielError> GuardedBytes::create(std::size_t size) {
  if (!sodium_ready()) return qm::Err{OrielError("InternalSodium")};
  void* mem = sodium_malloc(size == 0 ? 1 : size);
  if (!mem) return qm::Err{OrielError("InternalSodium")};
  sodium_memzero(mem, size == 0 ? 1 : size);
  return GuardedBytes(mem, size);
}

void GuardedBytes::release() noexcept {
  // sodium_free wipes the region before it gives it back.
  if (mem_) sodium_free(mem_);
  // Clearing both fields makes a repeated release do nothing.
  mem_ = nullptr;
  size_ = 0;
}

}  // namespace oriel_keystore_api
