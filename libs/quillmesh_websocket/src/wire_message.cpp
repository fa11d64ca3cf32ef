/*
 * Encodes and decodes `WireMessage` values (signals, requests and responses) as MessagePack
 * through the `sb` library. A byte payload is read either as a binary string or as an array of
 * integers bounded by 255, and both forms give the same bytes. A response's data is optional and
 * is written as nil when absent. `serialize_msg` rejects any payload longer than a 32-bit length
 * before encoding. It and `deserialize_message` log failures and return an empty optional, while
 * `decode_wire_message` hands the error back to its caller.
 */
#include "quillmesh_websocket/wire_message.hpp"

#include <algorithm>
#include <limits>

#include "qm_common/log.hpp"
#include "quillmesh_serialized_bytes/text.hpp"
#include "quillmesh_websocket/error.hpp"
#include "targets.hpp"

namespace quillmesh_websocket {

namespace wire {

sb::Bytes WireBytes::read(sb::Reader& r) {
  // Anything that is not an array marker is read as a byte string; an array is read element by
  // element.
  if (!sb::Reader::is_array_marker(r.peek_marker())) return sb::read_byte_string(r);
  const std::uint32_t n = r.read_array_header();
  sb::Bytes out;
  // The reservation is capped by `kMaxPrealloc` and by the bytes left, so an array header
  // claiming, say, four billion elements cannot force a huge allocation before its items are read.
  out.reserve(std::min<std::size_t>({n, sb::kMaxPrealloc, r.remaining()}));
  for (std::uint32_t i = 0; i < n; ++i) {
    const sb::Item it = r.read_item();
    // Each element is converted with an upper bound of 255 so it fits one byte; "byte array"
    // labels it for the converter.
    out.push_back(static_cast<std::uint8_t>(sb::item_to_unsigned(it, 255, "byte array")));
  }
  r.leave();
  return out;
}

sb::Bytes WireBytes::read(const sb::Value& v) {
  // Like the reader form, but for an already parsed value tree: a `Seq` is taken as byte integers,
  // and anything else as a byte string.
  if (v.kind != sb::Kind::Seq) return sb::read_byte_string(v);
  sb::Bytes out;
  out.reserve(v.children.size());
  for (const auto& e : v.children) out.push_back(static_cast<std::uint8_t>(sb::item_to_unsigned(e, 255, "byte array")));
  return out;
}

void WireBytes::debug(std::string& out, const sb::Bytes& b) { sb::debug_byte_list(out, b); }

void wire_write(sb::Writer& w, const ResponseData& d) {
  // Absent data is written as nil, which both `wire_read` overloads map back to absent, so an
  // empty present payload stays distinct from none.
  if (d.bytes) w.bin(*d.bytes);
  else w.nil();
}

ResponseData wire_read(sb::Reader& r, sb::tag<ResponseData>) {
  if (r.take_nil()) return {};
  return {WireBytes::read(r)};
}

ResponseData wire_read(const sb::Value& v, sb::tag<ResponseData>) {
  if (v.kind == sb::Kind::Unit) return {};
  return {WireBytes::read(v)};
}

void debug_fmt(std::string& out, const ResponseData& d) {
  if (!d.bytes) {
    out += "None";
    return;
  }
  out += "Some(";
  sb::debug_byte_list(out, *d.bytes);
  out += ')';
}

}  // namespace wire

WireMessage WireMessage::signal(sb::Bytes data) {
  wire::Signal s;
  s.data = std::move(data);
  return WireMessage(std::move(s));
}

WireMessage WireMessage::request(std::uint64_t id, sb::Bytes data) {
  wire::Request r;
  r.id = id;
  r.data = std::move(data);
  return WireMessage(std::move(r));
}

WireMessage WireMessage::response(std::uint64_t id, std::optional<sb::Bytes> data) {
  wire::Response r;
  r.id = id;
  r.data.bytes = std::move(data);
  return WireMessage(std::move(r));
}

namespace {

// A bin length field has 32 bits.
std::optional<std::size_t> oversized_payload(const WireMessage& msg) {
  // 4294967295 bytes is the largest a bin length can state; a 5 GiB payload returns its size and
  // becomes a serialize error.
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  return std::visit(
      [&](const auto& v) -> std::optional<std::size_t> {
        using V = std::decay_t<decltype(v)>;
        std::size_t n = 0;
        // A response's data is optional, and absent data counts as 0 bytes; every other variant's
        // data is always present.
        if constexpr (std::is_same_v<V, wire::Response>) n = v.data.bytes ? v.data.bytes->size() : 0;
        else n = v.data.size();
        if (n > kMax) return n;
        return std::nullopt;
      },
      msg.as_variant());
}

}  // namespace

std::optional<sb::Bytes> serialize_msg(const WireMessage& msg) {
  // The size check and the encoding are folded into one result so that both failures go through
  // the same logging path below.
  sb::EncodeResult encoded = [&]() -> sb::EncodeResult {
    if (auto n = oversized_payload(msg)) {
      return qm::Err(sb::SerializedBytesError::serialize("payload of " + std::to_string(*n) +
                                                         " bytes does not fit a MessagePack bin"));
    }
    return sb::encode(msg);
  }();
  if (!encoded) {
    qm::log::error(targets::kWebsocket, "Websocket: Message failed to serialize ", encoded.error().debug());
    return std::nullopt;
  }
  return std::move(encoded.value().bytes);
}

qm::Result<WireMessage, sb::SerializedBytesError> decode_wire_message(std::span<const std::uint8_t> payload) {
  return sb::decode<WireMessage>(payload);
}

std::optional<WireMessage> deserialize_message(std::span<const std::uint8_t> payload) {
  auto decoded = decode_wire_message(payload);
  if (!decoded) {
    // The decode error is wrapped as a `WebsocketError` only so that it is logged in that error's
    // debug form.
    const WebsocketError e(std::move(decoded.error()));
    qm::log::error(targets::kWebsocket, "Websocket failed to deserialize ", e.debug());
    return std::nullopt;
  }
  return std::move(decoded.value());
}

}  // namespace quillmesh_websocket
