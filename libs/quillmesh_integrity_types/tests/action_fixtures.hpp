#pragma once
// Sample actions of every kind with their wire pieces as hex, shared by the action tests.
// Hashes carry a fixed byte pattern (the location bytes are not checked on binary input), so
// the expected bytes can be read off directly.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quillmesh_integrity_types/action.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

namespace sbt = quillmesh_serialized_bytes::testing;

namespace fx {
// Internal linkage on purpose: every test file gets its own copies, initialised in the order they are
// written here. Inline variables shared between files are only partly ordered, and one compiler built
// a fixture from another before that one was set.
namespace {

using namespace quillmesh_integrity_types;
using sbt::hex;
using sbt::rep;
using sbt::s;

// The 39 bytes of a hash: a 3-byte prefix and one byte repeated.
inline std::string raw(std::string_view prefix, std::string_view byte) { return std::string(prefix) + rep(byte, 36); }
// The same as one MessagePack binary value.
inline std::string bin(std::string_view prefix, std::string_view byte) { return "c427" + raw(prefix, byte); }

template <class H>
H hash(std::string_view prefix, std::string_view byte) {
  return H::from_raw_39(hex(raw(prefix, byte))).value();
}

// Prefixes.
inline constexpr std::string_view kAgentP = "842024", kEntryP = "842124", kActionP = "842924", kDnaP = "842d24";

const AgentPubKey kAuthor = hash<AgentPubKey>(kAgentP, "a1");
const ActionHash kPrev = hash<ActionHash>(kActionP, "b2");
const DnaHash kDnaHash = hash<DnaHash>(kDnaP, "c3");
const EntryHash kEntry = hash<EntryHash>(kEntryP, "d4");
const Timestamp kTs{1678833011691831};

const std::string A = bin(kAgentP, "a1");
const std::string PREV = bin(kActionP, "b2");
const std::string TS = "cf0005f6e3c54c9137";

// The common header of every kind but Dna, as map entries, with the given action_seq bytes.
inline std::string header(std::string_view seq) {
  return s("author") + A + s("timestamp") + TS + s("action_seq") + std::string(seq) + s("prev_action") + PREV;
}
inline std::string header_seq(std::string_view seq) { return A + TS + std::string(seq) + PREV; }

// ----- one sample per kind: the record, its map entries (without a tag) and its elements -----

const Dna kDna{kAuthor, kTs, kDnaHash};
const std::string kDnaEntries = s("author") + A + s("timestamp") + TS + s("hash") + bin(kDnaP, "c3");
const std::string kDnaElements = A + TS + bin(kDnaP, "c3");

// {"k": "v"}
const std::string kProofBytes = "81a16ba176";
inline AgentValidationPkg avp(std::optional<std::string> proof_hex) {
  AgentValidationPkg a{kAuthor, kTs, 3, kPrev, std::nullopt};
  if (proof_hex) a.membrane_proof = std::make_shared<const sb::SerializedBytes>(sb::SerializedBytes{hex(*proof_hex)});
  return a;
}
const AgentValidationPkg kAvp = avp(kProofBytes);
const std::string kAvpEntries = header("03") + s("membrane_proof") + "c405" + kProofBytes;
const std::string kAvpElements = header_seq("03") + "c405" + kProofBytes;

const InitZomesComplete kInit{kAuthor, kTs, 4, kPrev};
const std::string kInitEntries = header("04");
const std::string kInitElements = header_seq("04");

const std::string kRateWeight01 = "82" + s("bucket_id") + "00" + s("units") + "01";
const CreateLink kCreateLink{kAuthor,
                                    kTs,
                                    5,
                                    kPrev,
                                    hash<AnyLinkableHash>(kEntryP, "e5"),
                                    hash<AnyLinkableHash>(kActionP, "f6"),
                                    ZomeIndex{200},
                                    LinkType{7},
                                    LinkTag{{1, 2, 3}},
                                    RateWeight{0, 1}};
const std::string kCreateLinkEntries = header("05") + s("base_address") + bin(kEntryP, "e5") +
                                              s("target_address") + bin(kActionP, "f6") + s("zome_index") +
                                              "ccc8" + s("link_type") + "07" + s("tag") + "c403010203" +
                                              s("weight") + kRateWeight01;
const std::string kCreateLinkElements = header_seq("05") + bin(kEntryP, "e5") + bin(kActionP, "f6") +
                                               "ccc8" "07" "c403010203" + kRateWeight01;

const DeleteLink kDeleteLink{kAuthor, kTs, 6, kPrev, hash<AnyLinkableHash>(kEntryP, "e5"),
                                    hash<ActionHash>(kActionP, "f7")};
const std::string kDeleteLinkEntries =
    header("06") + s("base_address") + bin(kEntryP, "e5") + s("link_add_address") + bin(kActionP, "f7");
const std::string kDeleteLinkElements = header_seq("06") + bin(kEntryP, "e5") + bin(kActionP, "f7");

const OpenChain kOpen{kAuthor, kTs, 7, kPrev, hash<DnaHash>(kDnaP, "c4")};
const std::string kOpenEntries = header("07") + s("prev_dna_hash") + bin(kDnaP, "c4");
const std::string kOpenElements = header_seq("07") + bin(kDnaP, "c4");

const CloseChain kClose{kAuthor, kTs, 8, kPrev, hash<DnaHash>(kDnaP, "c5")};
const std::string kCloseEntries = header("08") + s("new_dna_hash") + bin(kDnaP, "c5");
const std::string kCloseElements = header_seq("08") + bin(kDnaP, "c5");

// App entry 4 of zome 1, private.
const std::string kAppEntryType = "81" + s("App") + "83" + s("entry_index") + "04" + s("zome_index") + "01" +
                                         s("visibility") + "81" + s("Private") + "c0";
const std::string kEntryWeight = "83" + s("bucket_id") + "00" + s("units") + "01" + s("rate_bytes") + "ccc8";
const Create kCreate{kAuthor,
                            kTs,
                            9,
                            kPrev,
                            entry_type::App{AppEntryDef{EntryDefIndex{4}, ZomeIndex{1}, entry_visibility::Private{}}},
                            kEntry,
                            EntryRateWeight{0, 1, 200}};
const std::string kCreateEntries = header("09") + s("entry_type") + kAppEntryType + s("entry_hash") +
                                          bin(kEntryP, "d4") + s("weight") + kEntryWeight;
const std::string kCreateElements = header_seq("09") + kAppEntryType + bin(kEntryP, "d4") + kEntryWeight;

const Update kUpdate{kAuthor,
                            kTs,
                            10,
                            kPrev,
                            hash<ActionHash>(kActionP, "f8"),
                            hash<EntryHash>(kEntryP, "d5"),
                            entry_type::CapGrant{},
                            kEntry,
                            EntryRateWeight{2, 3, 4}};
const std::string kUpdateEntries =
    header("0a") + s("original_action_address") + bin(kActionP, "f8") + s("original_entry_address") +
    bin(kEntryP, "d5") + s("entry_type") + "81" + s("CapGrant") + "c0" + s("entry_hash") + bin(kEntryP, "d4") +
    s("weight") + "83" + s("bucket_id") + "02" + s("units") + "03" + s("rate_bytes") + "04";
const std::string kUpdateElements = header_seq("0a") + bin(kActionP, "f8") + bin(kEntryP, "d5") + "81" +
                                           s("CapGrant") + "c0" + bin(kEntryP, "d4") + "83" + s("bucket_id") + "02" +
                                           s("units") + "03" + s("rate_bytes") + "04";

const Delete kDelete{kAuthor, kTs, 11, kPrev, hash<ActionHash>(kActionP, "f9"), hash<EntryHash>(kEntryP, "d6"),
                            RateWeight{1, 2}};
const std::string kDeleteEntries = header("0b") + s("deletes_address") + bin(kActionP, "f9") +
                                          s("deletes_entry_address") + bin(kEntryP, "d6") + s("weight") + "82" +
                                          s("bucket_id") + "01" + s("units") + "02";
const std::string kDeleteElements = header_seq("0b") + bin(kActionP, "f9") + bin(kEntryP, "d6") + "82" +
                                           s("bucket_id") + "01" + s("units") + "02";

// A map or array header for up to 15 entries.
inline std::string fixmap(int n) { return sbt::to_hex({static_cast<std::uint8_t>(0x80 + n)}); }
inline std::string fixarray(int n) { return sbt::to_hex({static_cast<std::uint8_t>(0x90 + n)}); }

// A reader result that is expected to succeed with `value`.
template <class T>
std::string ok(const T& value) {
  return sb::to_debug(value);
}

// One input read on both paths. `buffered` empty: the same result as the direct path.
struct Case {
  std::string what;
  std::string in;  // hex
  std::string direct;
  std::string buffered = {};
};
template <class T>
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto bytes = hex(c.in);
    EXPECT_EQ(sbt::direct<T>(bytes), c.direct) << "direct: " << c.what;
    EXPECT_EQ(sbt::buffered<T>(bytes), c.buffered.empty() ? c.direct : c.buffered) << "buffered: " << c.what;
  }
}

// `n` arrays nested in one another around a 0: deeper than the reader allows for n > 1023.
inline std::string nested(int n) { return rep("91", n) + "00"; }

}  // namespace
}  // namespace fx
