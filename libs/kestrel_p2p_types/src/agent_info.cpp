/*
 * Turns the signed agent info envelope into a shared record and back. Reading takes the outer
 * three-field record first, then parses the embedded agent info and, inside that, the meta info,
 * each as its own MessagePack document. It then requires the inner and outer agents to carry the
 * same bytes and the agent to have a ring location, and derives the storage arc and expiry.
 * Writing emits the outer three binaries again, with the info bytes exactly as they were received.
 */
#include "kestrel_p2p_types/agent_info.hpp"

namespace kestrel_p2p_types {
namespace {

constexpr std::string_view kUrlExpecting = "a string representing an URL";

TxUrl url_from(const sb::Item& it) {
  // Integers, byte arrays and every other non-string item fail here with an "invalid type" error
  // that names this expectation.
  if (it.kind != sb::Kind::Str) sb::reject_type(it, kUrlExpecting);
  auto u = qm::url::Url::parse(it.chars());
  // A text the URL parser rejects becomes an "invalid value" error that carries the found string
  // and the parser's own message.
  if (!u) sb::err::invalid_value(it.found(), u.error().message);
  return TxUrl{std::move(*u)};
}

// The encoded info and its meta info are separate MessagePack documents inside the outer one;
// a failure inside them fails the element with the same text.
template <class T>
T read_inner(const sb::Bytes& bytes) {
  // A fresh reader reads one value of T from the bytes. Anything after it is left unread, so
  // trailing bytes do not fail the decode.
  sb::Reader r(bytes);
  return sb::read<T>(r);
}

}  // namespace

void wire_write(sb::Writer& w, const TxUrl& u) { w.str(u.url.as_str()); }
TxUrl wire_read(sb::Reader& r, sb::tag<TxUrl>) { return url_from(r.read_item()); }
TxUrl wire_read(const sb::Value& v, sb::tag<TxUrl>) { return url_from(v); }
void debug_fmt(std::string& out, const TxUrl& u) {
  out += "TxUrl(";
  sb::debug_str(out, u.url.as_str());
  out += ')';
}

AgentInfoSigned AgentInfoSigned::decode(const AgentInfoSignedEncode& e) {
  // The info is parsed before the meta info and before any agent check, so a malformed info
  // reports its own error first.
  AgentInfoEncode info = read_inner<AgentInfoEncode>(e.agent_info);
  const auto meta = read_inner<AgentMetaInfoEncode>(info.meta_info);
  // Compares the byte contents, not the pointers. A single differing byte fails with "agent
  // mismatch".
  if (e.agent->bytes != info.agent->bytes) sb::err::custom("agent mismatch");
  const auto loc = e.agent->get_loc();
  // An id shorter than four bytes has no location; three bytes gives "agent id of 3 bytes has no
  // location".
  if (!loc) sb::err::custom("agent id of " + std::to_string(e.agent->bytes.size()) + " bytes has no location");

  auto inner = std::make_shared<AgentInfoInner>();
  inner->space = std::move(info.space);
  // Shares the outer agent, whose bytes were just shown equal to the inner one.
  inner->agent = e.agent;
  inner->storage_arc = DhtArc::from_start_and_half_len(*loc, meta.dht_storage_arc_half_length);
  inner->url_list = std::move(info.urls);
  inner->signed_at_ms = info.signed_at_ms;
  // For example, signed_at_ms = 2^64-1 and expires_after_ms = 2 give 1.
  inner->expires_at_ms = info.signed_at_ms + info.expires_after_ms;  // wraps modulo 2^64
  inner->signature = e.signature;
  // Kept verbatim so that wire_write reproduces the input bytes, including any bytes that follow
  // the inner record.
  inner->agent_info_bytes = e.agent_info;
  return AgentInfoSigned{std::move(inner)};
}

void wire_write(sb::Writer& w, const AgentInfoSigned& a) {
  // A default-constructed AgentInfoSigned has a null record, so there is nothing to write.
  if (!a.inner) throw sb::EncodeError("an agent info without its record cannot be written");
  // Keys are written in a fixed order, each value as a binary, matching the named map form that
  // reading accepts.
  w.map(3);
  w.str("agent");
  w.bin(a->agent->bytes);
  w.str("signature");
  w.bin(a->signature->bytes);
  w.str("agent_info");
  w.bin(a->agent_info_bytes);
}

AgentInfoSigned wire_read(sb::Reader& r, sb::tag<AgentInfoSigned>) {
  // Both readers go through decode, so the streamed path and the path over a buffered value apply
  // the same checks and derivations.
  return AgentInfoSigned::decode(sb::read<AgentInfoSignedEncode>(r));
}

AgentInfoSigned wire_read(const sb::Value& v, sb::tag<AgentInfoSigned>) {
  return AgentInfoSigned::decode(sb::read<AgentInfoSignedEncode>(v));
}

void debug_fmt(std::string& out, const AgentInfoSigned& a) {
  out += "AgentInfoSigned(";
  // Without a record this prints "AgentInfoSigned()". The signature and the raw info bytes are
  // never printed.
  if (a.inner) {
    sb::DebugStruct(out, "AgentInfoSigned")
        .field("space", a->space)
        .field("agent", a->agent)
        .field("storage_arc", a->storage_arc)
        .field("url_list", a->url_list)
        .field("signed_at_ms", a->signed_at_ms)
        .field("expires_at_ms", a->expires_at_ms)
        .finish();
  }
  out += ')';
}

}  // namespace kestrel_p2p_types
