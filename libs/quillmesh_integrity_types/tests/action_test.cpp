// Actions as written, and their printed texts.
#include "quillmesh_integrity_types/action.hpp"

#include <gtest/gtest.h>

#include "action_fixtures.hpp"
#include "quillmesh_integrity_types/action_conversions.hpp"

using namespace fx;
using sbt::enc;
using sbt::to_hex;

namespace {

// The same builder as in the reader tests. The tag comes first, and the map count is the field
// count plus one.
std::string tagged(const char* kind, int fields, const std::string& entries) {
  return fixmap(fields + 1) + s("type") + s(kind) + entries;
}

}  // namespace

// The writer always puts the tag first in a map. Each kind's expected bytes are built from the
// shared fixtures.
TEST(ActionWriter, GoldenBytesOfEveryKind) {
  // A Dna spelled out byte for byte: 84, "type": "Dna", "author", "timestamp", "hash".
  EXPECT_EQ(to_hex(enc(Action::of(kDna))),
            "84a474797065a3446e61a6617574686f72c427842024" + rep("a1", 36) +
                "a974696d657374616d70cf0005f6e3c54c9137a468617368c427842d24" + rep("c3", 36));

  // Listed in tag-index order, so each element's position must equal its variant index.
  const struct {
    Action action;
    std::string bytes;
  } cases[] = {
      {Action::of(kDna), tagged("Dna", 3, kDnaEntries)},
      {Action::of(kAvp), tagged("AgentValidationPkg", 5, kAvpEntries)},
      {Action::of(kInit), tagged("InitZomesComplete", 4, kInitEntries)},
      {Action::of(kCreateLink), tagged("CreateLink", 10, kCreateLinkEntries)},
      {Action::of(kDeleteLink), tagged("DeleteLink", 6, kDeleteLinkEntries)},
      {Action::of(kOpen), tagged("OpenChain", 5, kOpenEntries)},
      {Action::of(kClose), tagged("CloseChain", 5, kCloseEntries)},
      {Action::of(kCreate), tagged("Create", 7, kCreateEntries)},
      {Action::of(kUpdate), tagged("Update", 9, kUpdateEntries)},
      {Action::of(kDelete), tagged("Delete", 7, kDeleteEntries)},
  };
  // Counts positions in `cases`; with that listing order, position and variant index must match.
  std::size_t index = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.action.index(), index++);
    EXPECT_EQ(to_hex(enc(c.action)), c.bytes) << sb::to_debug(c.action);
  }
  // The five entry and link kinds alone are their map without the tag.
  EXPECT_EQ(to_hex(enc(kCreate)), fixmap(7) + kCreateEntries);
  EXPECT_EQ(to_hex(enc(kUpdate)), fixmap(9) + kUpdateEntries);
  EXPECT_EQ(to_hex(enc(kDelete)), fixmap(7) + kDeleteEntries);
  EXPECT_EQ(to_hex(enc(kCreateLink)), fixmap(10) + kCreateLinkEntries);
  EXPECT_EQ(to_hex(enc(kDeleteLink)), fixmap(6) + kDeleteLinkEntries);
  // A Delete: an eight-entry map, header byte 88.
  EXPECT_EQ(enc(Action::of(kDelete))[0], 0x88);
}

// Integers take their smallest MessagePack form. 5 and 127 are fixints, 128 needs cc80, 255 is
// ccff, and 65536 and the u32 maximum need ce. A negative timestamp also gets a compact form.
TEST(ActionWriter, FieldEdgeCases) {
  // Without a proof the key is still written, with nil; an empty proof is an empty binary.
  EXPECT_EQ(to_hex(enc(Action::of(avp(std::nullopt)))),
            tagged("AgentValidationPkg", 5, header("03") + s("membrane_proof") + "c0"));
  EXPECT_EQ(to_hex(enc(Action::of(avp("")))),
            tagged("AgentValidationPkg", 5, header("03") + s("membrane_proof") + "c400"));

  // These values straddle the fixint limit: 127 stays one byte and 128 takes the u8 marker.
  CreateLink link = kCreateLink;
  link.zome_index = ZomeIndex{5};
  link.link_type = LinkType{128};
  link.tag = LinkTag{};
  link.weight = RateWeight{127, 128};
  EXPECT_EQ(to_hex(enc(Action::of(link))),
            tagged("CreateLink", 10,
                   header("05") + s("base_address") + bin(kEntryP, "e5") + s("target_address") + bin(kActionP, "f6") +
                       s("zome_index") + "05" + s("link_type") + "cc80" + s("tag") + "c400" + s("weight") + "82" +
                       s("bucket_id") + "7f" + s("units") + "cc80"));

  InitZomesComplete init = kInit;
  init.action_seq = 4294967295u;
  EXPECT_EQ(to_hex(enc(Action::of(init))), tagged("InitZomesComplete", 4, header("ceffffffff")));
  // 65536 is one above the u16 range, so it takes the four-byte ce form, not cd.
  init.action_seq = 65536;
  EXPECT_EQ(to_hex(enc(Action::of(init))), tagged("InitZomesComplete", 4, header("ce00010000")));
  init.action_seq = 255;
  EXPECT_EQ(to_hex(enc(Action::of(init))), tagged("InitZomesComplete", 4, header("ccff")));

  // A timestamp of -1 is written as the single negative fixint ff, unlike the nine-byte cf form of
  // kTs.
  Dna early = kDna;
  early.timestamp = Timestamp{-1};
  EXPECT_EQ(to_hex(enc(Action::of(early))),
            tagged("Dna", 3, s("author") + A + s("timestamp") + "ff" + s("hash") + bin(kDnaP, "c3")));
}

// Every kind, plus the nil-proof and empty-proof variants, must decode back to an equal action on
// both the direct and the buffered path.
TEST(ActionWriter, WrittenFormReadsBackOnBothPaths) {
  const Action all[] = {Action::of(kDna),        Action::of(kAvp),    Action::of(avp(std::nullopt)),
                        Action::of(avp("")),     Action::of(kInit),   Action::of(kCreateLink),
                        Action::of(kDeleteLink), Action::of(kOpen),   Action::of(kClose),
                        Action::of(kCreate),     Action::of(kUpdate), Action::of(kDelete)};
  for (const auto& a : all) {
    const auto bytes = enc(a);
    auto d = sb::decode<Action>(bytes);
    auto b = sb::decode_buffered<Action>(bytes);
    // ASSERT stops before dereferencing a failed result, and prints the decoder's error text
    // instead.
    ASSERT_TRUE(d) << d.error().text;
    ASSERT_TRUE(b) << b.error().text;
    EXPECT_EQ(*d, a);
    EXPECT_EQ(*b, a);
  }
}

// The debug text wraps the struct text in its variant name. Hashes print as their type name around
// their text form.
TEST(ActionText, DebugTexts) {
  const std::string author = "AgentPubKey(uhCAkoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGh)";
  const std::string prev = "ActionHash(uhCkksrKysrKysrKysrKysrKysrKysrKysrKysrKysrKysrKysrKy)";
  const std::string ts = "Timestamp(2023-03-14T22:30:11.691831Z)";
  EXPECT_EQ(sb::to_debug(Action::of(kDna)),
            "Dna(Dna { author: " + author + ", timestamp: " + ts +
                ", hash: DnaHash(uhC0kw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PD) })");
  EXPECT_EQ(sb::to_debug(Action::of(kCreate)),
            "Create(Create { author: " + author + ", timestamp: " + ts + ", action_seq: 9, prev_action: " + prev +
                ", entry_type: App(AppEntryDef { entry_index: EntryDefIndex(4), zome_index: ZomeIndex(1), "
                "visibility: Private }), entry_hash: "
                "EntryHash(uhCEk1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU), "
                "weight: EntryRateWeight { bucket_id: 0, units: 1, rate_bytes: 200 } })");
  EXPECT_EQ(sb::to_debug(Action::of(kInit)), "InitZomesComplete(InitZomesComplete { author: " + author +
                                                 ", timestamp: " + ts + ", action_seq: 4, prev_action: " + prev +
                                                 " })");
  EXPECT_EQ(sb::to_debug(Action::of(avp(std::nullopt))),
            "AgentValidationPkg(AgentValidationPkg { author: " + author + ", timestamp: " + ts +
                ", action_seq: 3, prev_action: " + prev + ", membrane_proof: None })");
  // A present proof prints Some around the proof's own debug text.
  EXPECT_EQ(sb::to_debug(Action::of(kAvp)),
            "AgentValidationPkg(AgentValidationPkg { author: " + author + ", timestamp: " + ts +
                ", action_seq: 3, prev_action: " + prev + ", membrane_proof: Some(" +
                sb::to_debug(sb::SerializedBytes{hex(kProofBytes)}) + ") })");
  // Only the start and the tail of the CreateLink text are checked; the header in between matches
  // the other kinds.
  const std::string link = sb::to_debug(Action::of(kCreateLink));
  EXPECT_NE(link.find(", zome_index: ZomeIndex(200), link_type: LinkType(7), tag: LinkTag([1, 2, 3]), "
                      "weight: RateWeight { bucket_id: 0, units: 1 } })"),
            std::string::npos)
      << link;
  EXPECT_EQ(link.rfind("CreateLink(CreateLink { author: ", 0), 0u);
  EXPECT_NE(sb::to_debug(Action::of(kUpdate)).find(", entry_type: CapGrant, entry_hash: "), std::string::npos);
}

// ActionType numbers the kinds in a different order from the action tag: OpenChain and CloseChain
// come at 3 and 4, and the link kinds come last.
TEST(ActionType, NamesAndOrder) {
  const char* names[] = {"Dna",    "AgentValidationPkg", "InitZomesComplete", "OpenChain",  "CloseChain",
                         "Create", "Update",             "Delete",            "CreateLink", "DeleteLink"};
  for (std::uint8_t i = 0; i < 10; ++i) {
    const auto t = static_cast<ActionType>(i);
    EXPECT_EQ(display(t), names[i]);
    EXPECT_EQ(sb::to_debug(t), names[i]);
  }
  EXPECT_EQ(display(ActionType::CreateLink), "CreateLink");
  // Index 3 names different kinds in the two orders.
  EXPECT_EQ(display(static_cast<ActionType>(3)), "OpenChain");
  // Index 3 is read as a valid tag: the unknown key `x` is skipped and field checks begin, so the
  // first error is the missing author.
  EXPECT_EQ(sbt::direct<Action>(hex("82" + s("type") + "03" + s("x") + "00")).rfind("ERR missing field `author`"),
            0u);
  // Under the tag order, a CreateLink is variant 3, though ActionType 3 is OpenChain.
  EXPECT_EQ(sb::decode<Action>(enc(Action::of(kCreateLink))).value().index(), 3u);
}

// display gives the same fixed text whether or not a payload is set. debug shows the payload.
TEST(WrongActionError, Texts) {
  const WrongActionError e{"a \"quoted\"\ttext"};
  EXPECT_EQ(e.display(), "Tried to unwrap an action to the wrong variant");
  EXPECT_EQ(WrongActionError{}.display(), "Tried to unwrap an action to the wrong variant");
  // The payload is quoted, with its inner quotes and tab escaped.
  EXPECT_EQ(e.debug(), "WrongActionError(\"a \\\"quoted\\\"\\ttext\")");
  EXPECT_EQ(sb::to_debug(e), e.debug());
}
