/*
 * Tests the network types. It checks location derivation, arc sizing, the id wire forms, decoding
 * of agent info lists and the error texts. Decoding outcomes are compared as debug text or as "ERR
 * <message>", and both reading paths must agree on them. Info builds one encoded agent info, and
 * each test varies single fields of it to reach one error or edge at a time.
 */
#include <gtest/gtest.h>

#include "quillmesh_serialized_bytes/testing.hpp"
#include "kestrel_p2p_types/agent_info.hpp"
#include "kestrel_p2p_types/error.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace kestrel_p2p_types;
using List = std::vector<AgentInfoSigned>;

namespace {

// One encoded AgentInfoEncode, in the named map form.
struct Info {
  sb::Bytes space{0x51, 0x52};
  // Five bytes: the last four, 01 02 03 04, give the location 67305985.
  sb::Bytes agent{0xa0, 0x01, 0x02, 0x03, 0x04};
  std::vector<std::string> urls{"wss://signal.example/peer"};
  std::uint64_t signed_at = 1000;
  std::uint64_t expires_after = 500;
  // A half length of 1 makes the arc a single location, with start equal to end.
  std::uint32_t half = 1;
  // A hex string whose entries are already counted through meta_extra_count.
  std::string meta_extra;  // extra msgpack entries (key + value hex) appended to the meta map
  int meta_extra_count = 0;
  // Leaves out the half length key, so the map header counts only the extra entries.
  bool meta_empty = false;

  sb::Bytes meta() const {
    sb::Writer w;
    if (meta_empty) {
      // The map header must count every entry, including those appended raw below, or the map
      // would be read short or long.
      w.map(static_cast<std::uint32_t>(meta_extra_count));
    } else {
      w.map(static_cast<std::uint32_t>(1 + meta_extra_count));
      w.str("dht_storage_arc_half_length");
      w.uint(half);
    }
    // Extra entries are appended as raw bytes after the writer's own entries.
    w.raw(hex(meta_extra));
    return w.take();
  }
  sb::Bytes bytes() const {
    sb::Writer w;
    w.map(6);
    w.str("space");
    w.bin(space);
    w.str("agent");
    w.bin(agent);
    w.str("urls");
    w.array(static_cast<std::uint32_t>(urls.size()));
    for (const auto& u : urls) w.str(u);
    w.str("signed_at_ms");
    w.uint(signed_at);
    w.str("expires_after_ms");
    w.uint(expires_after);
    w.str("meta_info");
    // The meta info is nested as a binary holding its own document, not as a map, because that is
    // what decode reads.
    w.bin(meta());
    return w.take();
  }
};

sb::Bytes signed_entry(const sb::Bytes& agent, const sb::Bytes& info_bytes) {
  sb::Writer w;
  w.map(3);
  w.str("agent");
  w.bin(agent);
  w.str("signature");
  // A fixed signature, checked after a round trip in DecodesDerivesAndPrints.
  w.bin(sb::Bytes{0x5a, 0x5b});
  w.str("agent_info");
  w.bin(info_bytes);
  return w.take();
}

sb::Bytes list_of(const std::vector<sb::Bytes>& entries) {
  sb::Writer w;
  w.array(static_cast<std::uint32_t>(entries.size()));
  // Each entry is already encoded, so it is copied in as raw bytes after the array header.
  for (const auto& e : entries) w.raw(e);
  return w.take();
}

sb::Bytes entry(const Info& i) { return signed_entry(i.agent, i.bytes()); }

// Both reading paths must agree; returns the common outcome.
std::string both(const sb::Bytes& b) {
  // A mismatch between the paths is reported, but the direct outcome is still returned, so later
  // checks go on running.
  const auto d = direct<List>(b);
  EXPECT_EQ(buffered<List>(b), d) << to_hex(b);
  return d;
}

}  // namespace

TEST(Location, LastFourBytesLittleEndian) {
  const KestrelAgent long_id{{9, 9, 1, 2, 3, 4}}, exact{{1, 2, 3, 4}}, short_id{{1, 2, 3}};
  // The leading 9 9 are ignored; 67305985 is 0x04030201.
  EXPECT_EQ(long_id.get_loc()->value, 67305985u);
  EXPECT_EQ(exact.get_loc()->value, 0x04030201u);
  EXPECT_FALSE(short_id.get_loc());
}

TEST(DhtArcs, FromStartAndHalfLength) {
  // Traced from the code: start 5 with half 2^31 wraps to end 3 and stays bounded, while start 0
  // with the same half reaches 4294967294 and becomes Full with start 0.
  const struct {
    std::uint32_t start, half;
    const char* want;
  } cases[] = {
      {7, 0, "DhtArc(Empty, Some(DhtLocation(7)))"},
      {7, 2147483649u, "DhtArc(Full, Some(DhtLocation(7)))"},
      {7, 4294967295u, "DhtArc(Full, Some(DhtLocation(7)))"},
      {4294967295u, 1, "DhtArc(Bounded(DhtLocation(4294967295), DhtLocation(4294967295)), None)"},
      {4294967295u, 2, "DhtArc(Bounded(DhtLocation(4294967295), DhtLocation(1)), None)"},
      {0, 2147483648u, "DhtArc(Full, Some(DhtLocation(0)))"},
      {5, 2147483648u, "DhtArc(Bounded(DhtLocation(5), DhtLocation(3)), None)"},
      {0, 2147483647u, "DhtArc(Bounded(DhtLocation(0), DhtLocation(4294967292)), None)"},
      {10, 3, "DhtArc(Bounded(DhtLocation(10), DhtLocation(14)), None)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sb::to_debug(DhtArc::from_start_and_half_len(DhtLocation{c.start}, c.half)), c.want)
        << c.start << " " << c.half;
  }
}

TEST(BinTypes, WireAndDebug) {
  EXPECT_EQ(sb::to_debug(KestrelSpace{{0x00, 0xab, 0x10}}), "KestrelSpace(0x00ab10)");
  EXPECT_EQ(sb::to_debug(KestrelAgent{{}}), "KestrelAgent(0x)");
  // In MessagePack, c4 is the bin 8 marker and 02 the length, so ids are written as binaries.
  EXPECT_EQ(enc(KestrelAgent{{1, 2}}), hex("c4020102"));
  // A byte string in any of its three forms; a buffered newtype wrapper is unwrapped.
  EXPECT_EQ(direct<KestrelAgent>(hex("a26869")), "KestrelAgent(0x6869)");
  // A 2-element array of small integers is read one byte per element.
  EXPECT_EQ(direct<KestrelAgent>(hex("920102")), "KestrelAgent(0x0102)");
  // An extension is a newtype around (tag, bytes): unwrapped once, the pair is no byte list.
  EXPECT_EQ(buffered<KestrelAgent>(hex("d40105")), "ERR invalid type: byte array, expected u8");
  // c0 is nil, which is no byte string.
  EXPECT_EQ(direct<KestrelSpace>(hex("c0")), "ERR invalid type: unit value, expected byte array");
  // A shared pointer decodes through the type it points to.
  EXPECT_EQ(direct<std::shared_ptr<KestrelSignature>>(hex("c40101")), "KestrelSignature(0x01)");
}

TEST(AgentInfo, DecodesDerivesAndPrints) {
  Info i;
  i.urls = {"wss://signal.example/peer", "kestrel-proxy://x"};
  const auto b = list_of({entry(i)});
  // Half length 1 gives a one-location arc at the agent's location, and 1000 + 500 gives the
  // expiry.
  EXPECT_EQ(both(b),
            "[AgentInfoSigned(AgentInfoSigned { space: KestrelSpace(0x5152), agent: KestrelAgent(0xa001020304), "
            "storage_arc: DhtArc(Bounded(DhtLocation(67305985), DhtLocation(67305985)), None), "
            "url_list: [TxUrl(\"wss://signal.example/peer\"), TxUrl(\"kestrel-proxy://x\")], "
            "signed_at_ms: 1000, expires_at_ms: 1500 })]");
  // Written back as the bytes received.
  const auto list = sb::decode<List>(b).value();
  // Identical bytes come back because the info bytes are kept and the outer map is written with
  // the same keys, order and binary forms.
  EXPECT_EQ(enc(list), b);
  EXPECT_EQ(list[0]->signature->bytes, (sb::Bytes{0x5a, 0x5b}));
}

TEST(AgentInfo, ListOutcomes) {
  Info ok;
  Info other = ok;
  // Only the inner info gets this agent; the outer entry keeps ok.agent.
  other.agent.back() ^= 1;  // differs in one byte from the outer agent
  Info extra_meta = ok;
  // An unknown meta key with a three-element array value, which is skipped, so the entry still
  // decodes.
  extra_meta.meta_extra = s("other") + "93010203";
  extra_meta.meta_extra_count = 1;
  Info no_half = ok;
  no_half.meta_empty = true;
  // The only key is unknown, so the half length is missing.
  no_half.meta_extra = s("x") + "01";
  no_half.meta_extra_count = 1;
  Info wrap = ok;
  // UINT64_MAX + 2 wraps to 1.
  wrap.signed_at = UINT64_MAX;
  wrap.expires_after = 2;
  Info bad_url = ok;
  bad_url.urls = {"not a url"};
  Info short_agent = ok;
  short_agent.agent = {1, 2, 3};
  Info full = ok;
  // Above 2^31, so the storage arc is Full.
  full.half = 4294967295u;

  // Cuts "name: value" out of a debug string, up to the next comma or closing brace.
  auto field_of = [](const std::string& debug, const std::string& name) {
    const auto at = debug.find(name + ": ");
    return debug.substr(at, debug.find_first_of(",}", at) - at);
  };

  EXPECT_EQ(both(list_of({})), "[]");
  // 80 is an empty map, and a list needs a sequence.
  EXPECT_EQ(both(hex("80")), "ERR invalid type: map, expected a sequence");
  // One bad entry in the middle fails the whole list, even though the entries around it are valid.
  EXPECT_EQ(both(list_of({entry(ok), signed_entry(ok.agent, other.bytes()), entry(ok)})), "ERR agent mismatch");
  EXPECT_NE(both(list_of({entry(extra_meta)})).rfind("[AgentInfoSigned(", 0), std::string::npos);
  EXPECT_EQ(both(list_of({entry(no_half)})), "ERR missing field `dht_storage_arc_half_length`");
  EXPECT_EQ(field_of(both(list_of({entry(wrap)})), "expires_at_ms"), "expires_at_ms: 1 ");
  EXPECT_EQ(field_of(both(list_of({entry(full)})), "storage_arc"), "storage_arc: DhtArc(Full");
  EXPECT_EQ(both(list_of({entry(bad_url)})),
            "ERR invalid value: string \"not a url\", expected relative URL without a base");
  EXPECT_EQ(both(list_of({entry(short_agent)})), "ERR agent id of 3 bytes has no location");

  // Bytes after the inner record are ignored, and kept.
  auto trailing = ok.bytes();
  // A byte left after the record; it is never read, so it causes no error.
  trailing.push_back(0xc1);
  const auto list = sb::decode<List>(list_of({signed_entry(ok.agent, trailing)}));
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0]->agent_info_bytes, trailing);
}

TEST(AgentInfo, RecordFormsAndErrors) {
  Info ok;
  const auto info = ok.bytes();
  // Keys 2, 0 and 1 stand for fields by position. The unknown key "zzz" and its empty array are
  // skipped.
  sb::Writer idx;  // keyed by position, in another order, with an unknown key
  idx.map(4);
  idx.uint(2);
  idx.bin(info);
  idx.str("zzz");
  idx.array(0);
  idx.uint(0);
  idx.bin(ok.agent);
  idx.uint(1);
  idx.bin(sb::Bytes{1});
  sb::Writer arr;
  // The positional form: the three fields in declaration order, with no keys.
  arr.array(3);
  arr.bin(ok.agent);
  arr.bin(sb::Bytes{1});
  arr.bin(info);
  // Five elements where six are expected, which gives the length error below.
  sb::Writer inner_arr;  // the inner info as a 5-element array
  inner_arr.array(5);
  inner_arr.bin(ok.space);
  inner_arr.bin(ok.agent);
  inner_arr.array(0);
  inner_arr.uint(1);
  inner_arr.uint(1);
  sb::Writer big_half;
  big_half.map(1);
  big_half.str("dht_storage_arc_half_length");
  // 2^32 is one past the largest u32, so it is out of range.
  big_half.uint(4294967296ull);

  struct Case {
    sb::Bytes list;
    const char* want;  // "" = decodes
  };
  // The inner info bytes, when empty, fail while reading their first marker.
  const Case cases[] = {
      {list_of({idx.bytes()}), ""},
      {list_of({arr.bytes()}), ""},
      {list_of({hex("92c40101c40101")}), "ERR invalid length 2, expected struct AgentInfoSignedEncode with 3 elements"},
      {list_of({hex("c0")}), "ERR invalid type: unit value, expected struct AgentInfoSignedEncode"},
      {list_of({hex("82" + s("agent") + "c40101" + s("agent") + "c40101")}), "ERR duplicate field `agent`"},
      {list_of({hex("82" + s("agent") + "c40101" + s("agent_info") + "c400")}), "ERR missing field `signature`"},
      {list_of({signed_entry(ok.agent, inner_arr.bytes())}),
       "ERR invalid length 5, expected struct AgentInfoEncode with 6 elements"},
      {list_of({signed_entry(ok.agent, hex("05"))}), "ERR invalid type: integer `5`, expected struct AgentInfoEncode"},
      {list_of({signed_entry(ok.agent, sb::Bytes{})}), "ERR IO error while reading marker: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    const auto got = both(c.list);
    // An empty want means the list must decode.
    if (*c.want) {
      EXPECT_EQ(got, c.want) << to_hex(c.list);
    } else {
      EXPECT_EQ(got.rfind("[AgentInfoSigned(", 0), 0u) << got;
    }
  }
  // The meta info's own forms.
  EXPECT_EQ(direct<AgentMetaInfoEncode>(hex("90")), "ERR invalid length 0, expected struct AgentMetaInfoEncode with 1 element");
  EXPECT_EQ(direct<AgentMetaInfoEncode>(hex("c3")), "ERR invalid type: boolean `true`, expected struct AgentMetaInfoEncode");
  EXPECT_EQ(direct<AgentMetaInfoEncode>(big_half.bytes()), "ERR invalid value: integer `4294967296`, expected u32");
  // ce followed by ffffffff is the uint 32 form of the largest u32, which is accepted.
  EXPECT_EQ(direct<AgentMetaInfoEncode>(hex("81" + s("dht_storage_arc_half_length") + "ceffffffff")),
            "AgentMetaInfoEncode { dht_storage_arc_half_length: 4294967295 }");
}

TEST(AgentInfo, UrlsMustBeTexts) {
  EXPECT_EQ(direct<TxUrl>(hex("05")), "ERR invalid type: integer `5`, expected a string representing an URL");
  EXPECT_EQ(direct<TxUrl>(hex("c40161")), "ERR invalid type: byte array, expected a string representing an URL");
  // a1 marks a one-byte string, and ff is not valid UTF-8.
  EXPECT_EQ(direct<TxUrl>(hex("a1ff")),
            "ERR string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0");
  // A plain string that the URL parser accepts.
  EXPECT_EQ(direct<TxUrl>(hex(s("ws://h:1/"))), "TxUrl(\"ws://h:1/\")");
}

TEST(KestrelErrors, DisplayAndDebug) {
  using K = KestrelErrorKind::Kind;
  const struct {
    KestrelErrorKind kind;
    const char* display;
    const char* debug;
  } cases[] = {
      {{K::Unit, {}, {}}, "Unit", "KestrelError(Unit)"},
      {{K::TimedOut, "slow", {}}, "Operation timed out", "KestrelError(TimedOut(\"slow\"))"},
      {{K::Closed, {}, {}}, "This object is closed, calls on it are invalid.", "KestrelError(Closed)"},
      {{K::Unauthorized, {}, {}}, "Unauthorized", "KestrelError(Unauthorized)"},
      {{K::Other, {}, {"disk full", "Io(\"disk full\")"}}, "disk full", "KestrelError(Other(Io(\"disk full\")))"},
  };
  // The TimedOut text "slow" shows only in the debug form, while Other shows its stored display
  // text and wraps its debug text.
  for (const auto& c : cases) {
    const auto e = KestrelError::of(c.kind);
    EXPECT_EQ(e.display(), c.display);
    EXPECT_EQ(e.debug(), c.debug);
  }
}
