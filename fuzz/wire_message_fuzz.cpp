// Fuzzes the decoding of the transport's wire message: nothing may crash, and whatever decodes
// must encode and decode to the same message, the encoding being stable. The fields are read
// from the entries set aside as generic values; only the tag is read straight from the input,
// in any unsigned integer form, so the decoder reads what the buffered reading reads from the
// same input with the tag in its 64-bit form.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_common/log.hpp"
#include "quillmesh_websocket/wire_message.hpp"
#include "rules.hpp"

namespace ws = quillmesh_websocket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    qm::log::set_sink(nullptr);
    return true;
  }();
  (void)quiet;
  const std::span<const std::uint8_t> input(data, size);
  (void)ws::deserialize_message(input);  // the logging path as well
  fuzz::internally_tagged<ws::WireMessage>(input, "type");
  auto decoded = ws::decode_wire_message(input);
  if (!decoded) return 0;
  auto bytes = ws::serialize_msg(decoded.value());
  if (!bytes) std::abort();
  auto again = ws::decode_wire_message(*bytes);
  if (!again || !(again.value() == decoded.value())) std::abort();
  if (ws::serialize_msg(again.value()) != bytes) std::abort();
  return 0;
}
