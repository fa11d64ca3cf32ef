// The texts of `KeystoreError`.
#include "quillmesh_keystore/error.hpp"

#include <gtest/gtest.h>

namespace quillmesh_keystore {
namespace {

namespace sb = quillmesh_serialized_bytes;

// Each case pins the exact `display`, `debug` and `source` text of one variant, including empty
// and quote-bearing `Other` text.
TEST(KeystoreError, Texts) {
  quillmesh::Signature sig;
  // Byte i holds i, so the expected hex below is the counting sequence 00 to 3f in lowercase.
  for (std::size_t i = 0; i < sig.bytes.size(); ++i) sig.bytes[i] = static_cast<std::uint8_t>(i);
  const std::string hex =
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
  struct Case {
    KeystoreError error;
    std::string display;
    std::string debug;
    // Only the variants wrapping another error expect a source, equal to that inner error's
    // display text.
    std::optional<std::string> source;
  } cases[] = {
      {KeystoreError(sb::SerializedBytesError::deserialize("bad")), "SerializedBytesError: Deserialize(\"bad\")",
       "SerializedBytesError(Deserialize(\"bad\"))", "Deserialize(\"bad\")"},
      {KeystoreError(KeystoreError::InvalidSignature{sig, "a call"}), "Invalid signature " + hex + ", for a call",
       "InvalidSignature(" + hex + ", \"a call\")", std::nullopt},
      {KeystoreError(quillmesh::SecurePrimitiveError{}), "Secure primitive error: Bad sized secure primitive.",
       "SecurePrimitiveError(BadSize)", "Bad sized secure primitive."},
      {KeystoreError(KeystoreError::Other{""}), "Other: ", "Other(\"\")", std::nullopt},
      {KeystoreError(KeystoreError::Other{"say \"hi\""}), "Other: say \"hi\"", "Other(\"say \\\"hi\\\"\")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Optionals are compared, so nullopt must match exactly; an empty string would not pass.
    EXPECT_EQ(c.error.source(), c.source);
  }
}

}  // namespace
}  // namespace quillmesh_keystore
