/*
 * Renders each `KeystoreError` alternative as text. `display` gives a reader's line and `debug` a
 * tagged form with quoted text. `source` gives the inner error's display for the two variants that
 * wrap another error, and nullopt otherwise.
 */
#include "quillmesh_keystore/error.hpp"

#include "qm_common/overloaded.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_keystore {
namespace {

namespace sb = quillmesh_serialized_bytes;

// Lowercase hex of every signature byte, two digits each, so bytes 0, 1, 10 give "00010a".
std::string hex(const quillmesh::Signature& s) {
  std::string out;
  quillmesh::debug_hex(out, s.bytes.data(), s.bytes.size());
  return out;
}

}  // namespace

std::string KeystoreError::display() const {
  return std::visit(qm::overloaded{
                        [](const sb::SerializedBytesError& e) { return "SerializedBytesError: " + e.display(); },
                        [](const InvalidSignature& e) { return "Invalid signature " + hex(e.signature) + ", for " + e.text; },
                        [](const quillmesh::SecurePrimitiveError& e) { return "Secure primitive error: " + e.display(); },
                        [](const Other& e) { return "Other: " + e.text; },
                    },
                    v_);
}

std::string KeystoreError::debug() const {
  return std::visit(qm::overloaded{
                        [](const sb::SerializedBytesError& e) { return "SerializedBytesError(" + e.debug() + ")"; },
                        [](const InvalidSignature& e) {
                          // The text goes through `debug_str`, which wraps it in quotes and
                          // escapes inner quotes, as the test's `say "hi"` case shows.
                          return "InvalidSignature(" + hex(e.signature) + ", " + sb::debug_str(e.text) + ")";
                        },
                        [](const quillmesh::SecurePrimitiveError& e) { return "SecurePrimitiveError(" + e.debug() + ")"; },
                        [](const Other& e) { return "Other(" + sb::debug_str(e.text) + ")"; },
                    },
                    v_);
}

// `InvalidSignature` and `Other` carry only text and no inner error, so they yield nullopt.
std::optional<std::string> KeystoreError::source() const {
  if (const auto* e = std::get_if<sb::SerializedBytesError>(&v_)) return e->display();
  if (const auto* e = std::get_if<quillmesh::SecurePrimitiveError>(&v_)) return e->display();
  return std::nullopt;
}

}  // namespace quillmesh_keystore
