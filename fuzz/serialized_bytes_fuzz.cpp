// Fuzzes the generic decoder on both paths, the JSON rendering of serialized bytes and the hash
// text reader. Whatever decodes must encode again and decode to the same value, and where both
// paths read, they read the same; the internally tagged union reads as the buffered path reads
// the same input with its tag in the 64-bit form.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quill_hash/hash_codec.hpp"
#include "quill_hash/cell_id.hpp"
#include "quill_hash/signature.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "rules.hpp"

namespace sb = quillmesh_serialized_bytes;

namespace fz {

struct Leaf {
  std::uint16_t n = 0;
  std::optional<std::string> text;
  sb::Bytes bytes;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
QM_DESCRIBE(Leaf, record("Leaf", field("n", &Leaf::n), field("text", &Leaf::text), field("bytes", &Leaf::bytes)))

struct Pair {
  std::int64_t a = 0;
  bool b = false;
  friend bool operator==(const Pair&, const Pair&) = default;
};
QM_DESCRIBE(Pair, tuple_record("Pair", &Pair::a, &Pair::b))

struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
QM_DESCRIBE(Nothing, unit("Nothing"))
struct Wrapped {
  std::vector<Leaf> leaves;
  friend bool operator==(const Wrapped&, const Wrapped&) = default;
};
QM_DESCRIBE(Wrapped, newtype("Wrapped", &Wrapped::leaves))

struct Outer : sb::Union<Nothing, Wrapped, Pair, quillmesh::CellId> {
  using Union::Union;
};
QM_DESCRIBE(Outer, one_of("Outer", "nothing", "wrapped", "pair", "cell"))
struct Adj : sb::Union<Nothing, Wrapped, Leaf> {
  using Union::Union;
};
QM_DESCRIBE(Adj, one_of("Adj", "nothing", "wrapped", "leaf").adjacent("type", "data"))
struct Int : sb::Union<Nothing, Leaf> {
  using Union::Union;
};
QM_DESCRIBE(Int, one_of("Int", "nothing", "leaf").internal("type"))

struct Doc {
  std::vector<Outer> items;
  std::map<std::string, Adj> named;
  std::optional<Int> tagged;
  quillmesh::Timestamp at;
  std::vector<quillmesh::Signature> sigs;
  std::optional<quill_hash::AnyLinkableHash> link;
};
QM_DESCRIBE(Doc, record("Doc", field("items", &Doc::items), field("named", &Doc::named), field("tagged", &Doc::tagged),
                        field("at", &Doc::at), field("sigs", &Doc::sigs), field("link", &Doc::link)))

}  // namespace fz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  fuzz::both<fz::Doc>(in);
  fuzz::both<fz::Outer>(in);
  fuzz::both<fz::Adj>(in);
  fuzz::adjacently_tagged<fz::Adj>(in, "type", "data");
  fuzz::both<fz::Int>(in);
  fuzz::internally_tagged<fz::Int>(in, "type");
  (void)sb::msgpack_to_json(in);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // An unpadded text that decodes is the one canonical form of its bytes.
  auto raw = quill_hash::quill_hash_decode_unchecked(text);
  if (raw && text.size() == 53 && quill_hash::quill_hash_encode(*raw) != text) std::abort();
  return 0;
}
