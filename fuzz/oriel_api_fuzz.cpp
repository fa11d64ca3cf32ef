// Fuzzes the reading of keystore messages on both paths, and the base64url text reader. A
// message that reads must write and read back as the same message. Both paths read the record
// from buffered content; they differ only in the tag, which read straight from the message
// takes every unsigned integer form and from buffered content only the 8- and 64-bit ones.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "oriel_keystore_api/oriel_api.hpp"
#include "rules.hpp"

namespace ok = oriel_keystore_api;

namespace {

void check_message(std::span<const std::uint8_t> in) {
  fuzz::internally_tagged<ok::OrielApiEnum>(in, "type");
  auto direct = ok::OrielApiEnum::deserialize(in);
  if (!direct) return;
  const ok::OrielApiEnum& msg = *direct;
  (void)msg.msg_id();
  auto again = ok::OrielApiEnum::deserialize(msg.serialize());
  if (!again || again->index() != msg.index() || again->msg_id() != msg.msg_id()) std::abort();
  // The error record normalises what it reads (its "os" number, the order of its entries); every
  // other message reads back exactly.
  if (!msg.get_if<ok::OrielApiResError>() && !(*again == msg)) std::abort();
}

void check_base64(std::string_view text) {
  auto bytes = ok::from_base64_url(text);
  if (!bytes) return;
  auto back = ok::from_base64_url(ok::to_base64_url(*bytes));
  if (!back || *back != *bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_message({data, size});
  check_base64({reinterpret_cast<const char*>(data), size});
  return 0;
}
