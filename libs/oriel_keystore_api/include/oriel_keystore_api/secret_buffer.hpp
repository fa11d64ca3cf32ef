#pragma once
// The secret buffer: a shared, read-only byte buffer in libsodium's guarded memory (locked,
// fenced by guard pages), inaccessible except while it is being read. Keys, session keys and
// the passphrase hash of the keystore connection live only in such buffers; copying a
// `SecretBuffer` shares the one buffer.
//
// Any number of threads may read at once: each `Reading` counts itself in, the first one opens
// the pages for reading and the last one to leave closes them again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "oriel_keystore_api/error.hpp"
#include "qm_common/result.hpp"

namespace oriel_keystore_api {

// Initialises libsodium once; false when it cannot be used.
bool sodium_ready();

class SecretBuffer {
  struct Impl;

 public:
  // A fresh buffer of `size` bytes, written by `fill` (the only time it is writable). Fails with
  // "InternalSodium" when libsodium cannot give guarded memory.
  static qm::Result<SecretBuffer, OrielError> create(std::size_t size,
                                                     const std::function<void(std::span<std::uint8_t>)>& fill);
  // A fresh buffer holding a copy of `bytes` (the caller wipes its own copy).
  static qm::Result<SecretBuffer, OrielError> copy_of(std::span<const std::uint8_t> bytes);

  std::size_t size() const;

  // Read access for as long as the `Reading` lives (it keeps the buffer alive too).
  class Reading {
   public:
    Reading(Reading&& o) noexcept = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    Reading& operator=(Reading&&) = delete;
    ~Reading();
    std::span<const std::uint8_t> bytes() const;

   private:
    friend class SecretBuffer;
    explicit Reading(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
  };
  Reading read() const;

 private:
  explicit SecretBuffer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace oriel_keystore_api
