#pragma once
// `WireMessage`: the whole payload of one binary websocket message. One MessagePack map with the
// variant under "type", then "id" (request and response), then "data".

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qm_common/result.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_websocket {

namespace sb = quillmesh_serialized_bytes;

namespace wire {

// A byte string of the wire message: written as bin; read from bin, a string (its bytes) or an
// array of integers 0 to 255, where an element out of range or of another kind is refused
// expecting "byte array".
struct WireBytes {
  static void write(sb::Writer& w, const sb::Bytes& b) { w.bin(b); }
  static sb::Bytes read(sb::Reader& r);
  static sb::Bytes read(const sb::Value& v);
  static void debug(std::string& out, const sb::Bytes& b);
};

struct Signal {
  sb::Bytes data;
  friend bool operator==(const Signal&, const Signal&) = default;
};
struct Request {
  std::uint64_t id = 0;
  sb::Bytes data;
  friend bool operator==(const Request&, const Request&) = default;
};

// The data of a response: absent when the peer gave no answer. The key is always there; nil
// says "no data", so unlike an ordinary optional field it may not be left out.
struct ResponseData {
  std::optional<sb::Bytes> bytes;
  friend bool operator==(const ResponseData&, const ResponseData&) = default;
};
void wire_write(sb::Writer& w, const ResponseData& d);
ResponseData wire_read(sb::Reader& r, sb::tag<ResponseData>);
ResponseData wire_read(const sb::Value& v, sb::tag<ResponseData>);
void debug_fmt(std::string& out, const ResponseData& d);  // None / Some([1, 2])

struct Response {
  std::uint64_t id = 0;
  ResponseData data;
  friend bool operator==(const Response&, const Response&) = default;
};

QM_DESCRIBE(Signal, record("Signal", field<WireBytes>("data", &Signal::data)))
QM_DESCRIBE(Request, record("Request", field("id", &Request::id), field<WireBytes>("data", &Request::data)))
QM_DESCRIBE(Response, record("Response", field("id", &Response::id), field("data", &Response::data)))

}  // namespace wire

struct WireMessage : sb::Union<wire::Signal, wire::Request, wire::Response> {
  using Union::Union;
  static WireMessage signal(sb::Bytes data);
  static WireMessage request(std::uint64_t id, sb::Bytes data);
  static WireMessage response(std::uint64_t id, std::optional<sb::Bytes> data);
  friend bool operator==(const WireMessage& a, const WireMessage& b) { return a.as_variant() == b.as_variant(); }
};
QM_DESCRIBE(WireMessage, one_of("WireMessage", "signal", "request", "response").internal("type"))

// The encoded message, or nothing after an ERROR record ("Websocket: Message failed to
// serialize " and the error); a payload of 2^32 bytes or more cannot be encoded.
std::optional<sb::Bytes> serialize_msg(const WireMessage& msg);

// Reads one message from the start of the payload; bytes after it are ignored.
qm::Result<WireMessage, sb::SerializedBytesError> decode_wire_message(std::span<const std::uint8_t> payload);

// The same, logging a failure as ERROR "Websocket failed to deserialize " and the
// `WebsocketError` wrapping it, and giving nothing.
std::optional<WireMessage> deserialize_message(std::span<const std::uint8_t> payload);

}  // namespace quillmesh_websocket
