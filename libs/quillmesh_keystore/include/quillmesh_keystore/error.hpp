#pragma once
// `KeystoreError`: the framework's error for keystore failures, which other framework errors
// carry and show.

#include <optional>
#include <string>
#include <variant>

#include "quill_hash/secure_primitive.hpp"
#include "quill_hash/signature.hpp"
#include "quillmesh_serialized_bytes/error.hpp"

namespace quillmesh_keystore {

class KeystoreError {
 public:
  struct InvalidSignature {
    quillmesh::Signature signature;
    std::string text;
    friend bool operator==(const InvalidSignature&, const InvalidSignature&) = default;
  };
  struct Other {
    std::string text;
    friend bool operator==(const Other&, const Other&) = default;
  };
  // In variant order.
  using Variant = std::variant<quillmesh_serialized_bytes::SerializedBytesError, InvalidSignature,
                               quillmesh::SecurePrimitiveError, Other>;

  KeystoreError(Variant v) : v_(std::move(v)) {}  // NOLINT: each variant is a keystore error

  const Variant& variant() const { return v_; }

  // "SerializedBytesError: <inner>", "Invalid signature <128 hex digits>, for <text>",
  // "Secure primitive error: Bad sized secure primitive.", "Other: <text>".
  std::string display() const;
  // The variant's name with its values in parentheses (texts quoted).
  std::string debug() const;
  // The display text of the inner error, for the two variants that wrap one.
  std::optional<std::string> source() const;

  friend bool operator==(const KeystoreError&, const KeystoreError&) = default;

 private:
  Variant v_;
};

}  // namespace quillmesh_keystore
