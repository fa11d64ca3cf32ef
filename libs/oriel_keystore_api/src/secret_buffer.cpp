#include "oriel_keystore_api/secret_buffer.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace oriel_keystore_api {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

struct SecretBuffer::Impl {
  void* mem = nullptr;
  std::size_t size = 0;
  std::mutex mu;
  std::size_t readers = 0;  // guarded by mu

  ~Impl() {
    // Wipes the memory (whatever its protection) before giving it back.
    if (mem) sodium_free(mem);
  }

  void enter() {
    std::lock_guard lock(mu);
    if (readers++ == 0 && sodium_mprotect_readonly(mem) != 0) {
      // Reading on would fault; nothing sound can go on without the page.
      std::fputs("secret buffer: cannot open guarded memory for reading\n", stderr);
      std::abort();
    }
  }
  void leave() {
    std::lock_guard lock(mu);
    if (--readers == 0) sodium_mprotect_noaccess(mem);
  }
};

qm::Result<SecretBuffer, OrielError> SecretBuffer::create(std::size_t size,
                                                          const std::function<void(std::span<std::uint8_t>)>& fill) {
  if (!sodium_ready()) return qm::Err{OrielError("InternalSodium")};
  auto impl = std::make_shared<Impl>();
  // A zero-sized buffer still gets its own guarded page, so reading it is uniform.
  impl->mem = sodium_malloc(size == 0 ? 1 : size);
  if (!impl->mem) return qm::Err{OrielError("InternalSodium")};
  impl->size = size;
  fill(std::span<std::uint8_t>(static_cast<std::uint8_t*>(impl->mem), size));
  if (sodium_mprotect_noaccess(impl->mem) != 0) return qm::Err{OrielError("InternalSodium")};
  return SecretBuffer(std::move(impl));
}

qm::Result<SecretBuffer, OrielError> SecretBuffer::copy_of(std::span<const std::uint8_t> bytes) {
  return create(bytes.size(), [&](std::span<std::uint8_t> out) {
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  });
}

std::size_t SecretBuffer::size() const { return impl_->size; }

SecretBuffer::Reading SecretBuffer::read() const {
  impl_->enter();
  return Reading(impl_);
}

SecretBuffer::Reading::~Reading() {
  if (impl_) impl_->leave();
}

std::span<const std::uint8_t> SecretBuffer::Reading::bytes() const {
  return {static_cast<const std::uint8_t*>(impl_->mem), impl_->size};
}

}  // namespace oriel_keystore_api
