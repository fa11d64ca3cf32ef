/*
 * Tests the admin requests the launcher sends: their exact MessagePack bytes as hex, their debug
 * text, and how reading accepts or refuses payloads. Expected bytes are assembled from small
 * helpers, so each case shows its map and array headers next to the string and binary pieces. The
 * golden table must cover every request variant, so a new variant fails the test until it gets a
 * case. Every read is done twice, directly and buffered, and the two must agree.
 */
#include "quillmesh_conductor_api/admin_request.hpp"

#include <gtest/gtest.h>

#include <set>

#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;
using namespace quillmesh_conductor_api;
namespace rq = quillmesh_conductor_api::request;

namespace {

// Fills 32 bytes with seed*7 + i, so each seed gives a distinct, repeatable key; for example, seed
// 1 gives 7, 8, ..., 38.
std::array<std::uint8_t, 32> core(std::uint8_t seed) {
  std::array<std::uint8_t, 32> c;
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(seed * 7 + i);
  return c;
}
// The agent and the DNA hash use seeds 1 and 2 and the record hash uses 3, so the fixed keys never
// collide.
const AgentPubKey kAgent = AgentPubKey::from_core(core(1));
const DnaHash kDna = DnaHash::from_core(core(2));
const CellId kCell{kDna, kAgent};

namespace it = quillmesh_integrity_types;

// A chain's first record: the DNA action, with no entry.
it::Record dna_record() {
  it::Record r;
  // A Dna action at timestamp 5 by the test agent; the signature is filled with one fixed byte so
  // the encoding is repeatable.
  r.signed_action.hashed.content = it::Action::of(it::Dna{kAgent, quillmesh::Timestamp{5}, kDna});
  r.signed_action.hashed.hash = quill_hash::ActionHash::from_core(core(3));
  r.signed_action.signature.bytes.fill(0x5a);
  r.entry = it::record_entry::NA{};
  return r;
}
const it::ZomeCallCapGrant kGrant{"t", it::cap_access::Unrestricted{}, it::granted_functions::All{}};
// A three-entry map of tag, access and functions, where each unit enum arm is a one-entry map to
// nil (81 ... c0).
const std::string kGrantHex = "83" + s("tag") + s("t") + s("access") + "81" + s("Unrestricted") + "c0" +
                              s("functions") + "81" + s("All") + "c0";

// The hex of a MessagePack binary value, the form that keys and hashes take in the expected bytes.
std::string bin(std::span<const std::uint8_t> b) {
  sb::Writer w;
  w.bin(b);
  return to_hex(w.bytes());
}

const std::string T = s("type"), D = s("data");
// A request envelope: a one-entry map holding the type tag, or a two-entry map that adds the data
// key.
std::string env(const char* tag) { return "81" + T + s(tag); }
std::string env(const char* tag, const std::string& data) { return "82" + T + s(tag) + D + data; }

// A minimal bundle: a named manifest and one three-byte resource.
quillmesh_types::AppBundle small_bundle() {
  quillmesh_types::AppManifestV1 m;
  m.name = "vintor";
  quillmesh_types::AppBundle b;
  b.bundle.manifest = quillmesh_types::AppManifest{quillmesh_types::AppManifestCurrent{m}};
  b.bundle.resources[std::filesystem::path("../dnas/vintor/workdir/vintor.dna")] = qm_bundle::ResourceBytes{{1, 2, 3}};
  return b;
}

// Membrane proofs start empty, so each encoded payload carries an empty map (80) under that key.
InstallAppPayload install_payload(AppBundleSource source, std::optional<std::string> id,
                                  std::optional<std::string> seed) {
  InstallAppPayload p;
  p.source = std::move(source);
  p.agent_key = kAgent;
  p.installed_app_id = std::move(id);
  p.network_seed = std::move(seed);
  return p;
}

// Gives the hex of the encoded request, or ERR followed by the encode error's debug text, so
// failures compare as plain strings.
std::string encode_text(const AdminRequest& r) {
  auto e = sb::encode(r);
  return e ? to_hex(e->bytes) : "ERR " + e.error().debug();
}

}  // namespace

// The exact bytes of every request the launcher sends, and of the examples of the request table.
TEST(AdminRequestBytes, Golden) {
  struct Case {
    const char* what;
    AdminRequest request;
    std::string hex;
  };
  // The first two entries spell out the envelope in full hex, and the rest build it with env.
  // Integers take the shortest form: port 80 is the single byte 50, 8888 is cd 22b8 and the cursor
  // 300 is cd 012c. c0 stands for an absent option, c3 and c2 for true and false, and 80 and 90
  // for an empty map and array.
  const Case cases[] = {
      {"list_dnas", rq::ListDnas{}, "81a474797065a96c6973745f646e6173"},
      {"enable_app x", rq::EnableApp{"x"},
       "82a474797065aa656e61626c655f617070a46461746181b0696e7374616c6c65645f6170705f6964a178"},
      {"list_app_interfaces", rq::ListAppInterfaces{}, env("list_app_interfaces")},
      {"attach without port", rq::AttachAppInterface{}, env("attach_app_interface", "81" + s("port") + "c0")},
      {"attach 8888", rq::AttachAppInterface{8888}, env("attach_app_interface", "81" + s("port") + "cd22b8")},
      {"attach 80", rq::AttachAppInterface{80}, env("attach_app_interface", "81" + s("port") + "50")},
      {"list_apps", rq::ListApps{}, env("list_apps", "81" + s("status_filter") + "c0")},
      {"list_apps running", rq::ListApps{AppListFilter{app_list_filter::Running{}}},
       env("list_apps", "81" + s("status_filter") + "81" + s("Running") + "c0")},
      {"generate_agent_pub_key", rq::GenerateAgentPubKey{}, env("generate_agent_pub_key")},
      {"install_app from path",
       rq::InstallApp{install_payload(AppBundleSource{std::filesystem::path("/b.qmapp")}, std::nullopt, std::nullopt)},
       env("install_app", "85" + s("path") + s("/b.qmapp") + s("agent_key") + bin(kAgent.bytes()) +
                              s("installed_app_id") + "c0" + s("membrane_proofs") + "80" + s("network_seed") + "c0")},
      {"install_app from the bundle",
       rq::InstallApp{install_payload(AppBundleSource{small_bundle()}, "vintor", "seed-1")},
       env("install_app", "85" + s("bundle") + to_hex(enc(small_bundle())) + s("agent_key") + bin(kAgent.bytes()) +
                              s("installed_app_id") + s("vintor") + s("membrane_proofs") + "80" + s("network_seed") +
                              s("seed-1"))},
      {"uninstall", rq::UninstallApp{"a"}, env("uninstall_app", "81" + s("installed_app_id") + s("a"))},
      {"disable", rq::DisableApp{"a"}, env("disable_app", "81" + s("installed_app_id") + s("a"))},
      {"clone by clone id", rq::DeleteCloneCell{{"app", CloneCellId{CloneId{"role.3"}}}},
       env("delete_clone_cell", "82" + s("app_id") + s("app") + s("clone_cell_id") + s("role.3"))},
      {"clone by cell id", rq::DeleteCloneCell{{"app", CloneCellId{kCell}}},
       env("delete_clone_cell", "82" + s("app_id") + s("app") + s("clone_cell_id") + "92" + bin(kDna.bytes()) +
                                    bin(kAgent.bytes()))},
      {"get_dna_definition", rq::GetDnaDefinition{kDna}, env("get_dna_definition", bin(kDna.bytes()))},
      {"no admin interfaces", rq::AddAdminInterfaces{}, env("add_admin_interfaces", "90")},
      {"one admin interface",
       rq::AddAdminInterfaces{{AdminInterfaceConfig{AdminInterfaceTransport{admin_transport::Websocket{1234}}}}},
       env("add_admin_interfaces", "9181" + s("driver") + "82" + T + s("websocket") + s("port") + "cd04d2")},
      {"list_cell_ids", rq::ListCellIds{}, env("list_cell_ids")},
      {"dump_state", rq::DumpState{kCell},
       env("dump_state", "81" + s("cell_id") + "92" + bin(kDna.bytes()) + bin(kAgent.bytes()))},
      {"dump_full_state", rq::DumpFullState{kCell, 300},
       env("dump_full_state", "82" + s("cell_id") + "92" + bin(kDna.bytes()) + bin(kAgent.bytes()) +
                                  s("dht_ops_cursor") + "cd012c")},
      {"dump_network_metrics", rq::DumpNetworkMetrics{}, env("dump_network_metrics", "81" + s("dna_hash") + "c0")},
      {"dump_network_stats", rq::DumpNetworkStats{}, env("dump_network_stats")},
      {"agent_info", rq::AgentInfo{}, env("agent_info", "81" + s("cell_id") + "c0")},
      {"add_agent_info none", rq::AddAgentInfo{}, env("add_agent_info", "81" + s("agent_infos") + "90")},
      {"graft_records", rq::GraftRecords{kCell, true, {dna_record()}},
       env("graft_records", "83" + s("cell_id") + "92" + bin(kDna.bytes()) + bin(kAgent.bytes()) + s("validate") +
                                "c3" + s("records") + "91" + to_hex(enc(dna_record())))},
      {"graft_records none", rq::GraftRecords{kCell, false, {}},
       env("graft_records", "83" + s("cell_id") + "92" + bin(kDna.bytes()) + bin(kAgent.bytes()) + s("validate") +
                                "c2" + s("records") + "90")},
      {"grant_zome_call_capability", rq::GrantZomeCallCapability{{kCell, kGrant}},
       env("grant_zome_call_capability",
           "82" + s("cell_id") + "92" + bin(kDna.bytes()) + bin(kAgent.bytes()) + s("cap_grant") + kGrantHex)},
      {"register_dna by hash", rq::RegisterDna{{{}, DnaSource{kDna}}},
       env("register_dna", "82" + s("modifiers") + "84" + s("network_seed") + "c0" + s("properties") + "c0" +
                               s("origin_time") + "c0" + s("quantum_time") + "c0" + s("hash") + bin(kDna.bytes()))},
      {"update_coordinators from path", rq::UpdateCoordinators{{kDna, CoordinatorSource{std::filesystem::path("c")}}},
       env("update_coordinators", "82" + s("dna_hash") + bin(kDna.bytes()) + s("path") + s("c"))},
      {"storage_info", rq::StorageInfo{}, env("storage_info")},
  };
  // Collects the variant index of each case; several cases may share one index.
  std::set<std::size_t> covered;
  for (const auto& c : cases) {
    // A mismatch names the failing case by its label.
    EXPECT_EQ(encode_text(c.request), c.hex) << c.what;
    covered.insert(c.request.index());
  }
  // The table holds every variant of the request.
  EXPECT_EQ(covered.size(), std::variant_size_v<AdminRequest::variant_type>);
  // The count is also fixed at 24, so any change to the variant list needs this number changed as
  // well.
  EXPECT_EQ(covered.size(), 24u);
}

// Proofs inserted as zeta and then alpha must be written alpha first, in a two-entry map of binary
// values; for example, alpha's two bytes become c4 02 01 02. A second encode must give the same
// text.
TEST(AdminRequestBytes, MembraneProofsInStableOrder) {
  auto p = install_payload(AppBundleSource{std::filesystem::path("p")}, "a", std::nullopt);
  p.membrane_proofs["zeta"] = sb::SerializedBytes{{0xc0}};
  p.membrane_proofs["alpha"] = sb::SerializedBytes{{0x01, 0x02}};
  const auto bytes = encode_text(rq::InstallApp{p});
  EXPECT_NE(bytes.find(s("membrane_proofs") + "82" + s("alpha") + "c4020102" + s("zeta") + "c401c0"),
            std::string::npos)
      << bytes;
  EXPECT_EQ(bytes, encode_text(rq::InstallApp{p}));
}

TEST(AdminRequestBytes, WriterFailures) {
  // The byte 0xff is not valid UTF-8, so the writer refuses both the bundle path and the
  // coordinator path instead of writing them.
  auto bad_path = std::filesystem::path(std::string("/bad\xff"));
  EXPECT_EQ(encode_text(rq::InstallApp{install_payload(AppBundleSource{bad_path}, {}, {})}),
            "ERR Serialize(\"path contains invalid UTF-8 characters\")");
  EXPECT_EQ(encode_text(rq::UpdateCoordinators{{kDna, CoordinatorSource{bad_path}}}),
            "ERR Serialize(\"path contains invalid UTF-8 characters\")");
}

// Debug text has one shape for all requests: options print as Some(...) or None, strings in
// quotes, unit variants by name alone, and newtype variants wrap their payload in parentheses.
TEST(AdminRequestDebug, Forms) {
  const std::string agent = sb::to_debug(kAgent);
  const struct {
    AdminRequest request;
    std::string want;
  } cases[] = {
      {rq::ListDnas{}, "ListDnas"},
      {rq::EnableApp{"x"}, "EnableApp { installed_app_id: \"x\" }"},
      {rq::AttachAppInterface{8888}, "AttachAppInterface { port: Some(8888) }"},
      {rq::ListApps{}, "ListApps { status_filter: None }"},
      {rq::ListApps{AppListFilter{app_list_filter::Paused{}}}, "ListApps { status_filter: Some(Paused) }"},
      {rq::InstallApp{install_payload(AppBundleSource{std::filesystem::path("/b")}, "vintor", std::nullopt)},
       "InstallApp(InstallAppPayload { source: Path(\"/b\"), agent_key: " + agent +
           ", installed_app_id: Some(\"vintor\"), membrane_proofs: {}, network_seed: None })"},
      {rq::AddAdminInterfaces{{AdminInterfaceConfig{AdminInterfaceTransport{admin_transport::Websocket{1}}}}},
       "AddAdminInterfaces([AdminInterfaceConfig { driver: Websocket { port: 1 } }])"},
      {rq::DeleteCloneCell{{"a", CloneCellId{CloneId{"r.1"}}}},
       "DeleteCloneCell(DisableCloneCellPayload { app_id: \"a\", clone_cell_id: CloneId(CloneId(\"r.1\")) })"},
      {rq::GetDnaDefinition{kDna}, "GetDnaDefinition(" + sb::to_debug(kDna) + ")"},
      {rq::UpdateCoordinators{{kDna, CoordinatorSource{std::filesystem::path("c")}}},
       "UpdateCoordinators(UpdateCoordinatorsPayload { dna_hash: " + sb::to_debug(kDna) + ", source: Path(\"c\") })"},
      {rq::GraftRecords{kCell, true, {dna_record()}},
       "GraftRecords { cell_id: " + sb::to_debug(kCell) + ", validate: true, records: [" + sb::to_debug(dna_record()) +
           "] }"},
      {rq::GrantZomeCallCapability{{kCell, kGrant}},
       "GrantZomeCallCapability(GrantZomeCallCapabilityPayload { cell_id: " + sb::to_debug(kCell) +
           ", cap_grant: ZomeCallCapGrant { tag: \"t\", access: Unrestricted, functions: All } })"},
  };
  for (const auto& c : cases) EXPECT_EQ(sb::to_debug(c.request), c.want);
}

// The stand-in conductor reads what the launcher writes.
TEST(AdminRequestRead, RoundTripsAndRefusals) {
  // Each request is encoded and read back, and matching debug text stands in for equality.
  const AdminRequest sent[] = {
      rq::ListAppInterfaces{},
      rq::AttachAppInterface{8888},
      rq::ListApps{},
      rq::GenerateAgentPubKey{},
      rq::InstallApp{install_payload(AppBundleSource{small_bundle()}, "vintor", "seed")},
      rq::InstallApp{install_payload(AppBundleSource{std::filesystem::path("/x")}, std::nullopt, std::nullopt)},
      rq::EnableApp{"vintor"},
      rq::DeleteCloneCell{{"app", CloneCellId{kCell}}},
      rq::DeleteCloneCell{{"app", CloneCellId{CloneId{"r.0"}}}},
      rq::DumpFullState{kCell, std::nullopt},
      rq::AddAdminInterfaces{{AdminInterfaceConfig{AdminInterfaceTransport{admin_transport::Websocket{9}}}}},
      rq::GrantZomeCallCapability{{kCell, kGrant}},
  };
  for (const auto& r : sent) {
    const auto bytes = enc(r);
    EXPECT_EQ(direct<AdminRequest>(bytes), sb::to_debug(r));
    EXPECT_EQ(buffered<AdminRequest>(bytes), sb::to_debug(r));
  }
  // An empty want marks a payload that must be accepted; the others give the exact error text. The
  // refusals cover a missing source, a missing field, an array where a map is expected, payload
  // types this program does not read, a clone cell id that is neither form, and an array given for
  // a struct variant.
  const struct {
    std::string hex;
    const char* want;
  } cases[] = {
      // The source may come after the other keys; unknown keys are skipped.
      {env("install_app", "86" + s("agent_key") + bin(kAgent.bytes()) + s("x") + "01" + s("installed_app_id") +
                              "c0" + s("membrane_proofs") + "80" + s("network_seed") + "c0" + s("path") + s("/p")),
       ""},
      {env("install_app", "84" + s("agent_key") + bin(kAgent.bytes()) + s("installed_app_id") + "c0" +
                              s("membrane_proofs") + "80" + s("network_seed") + "c0"),
       "ERR no variant of enum AppBundleSource found in flattened data"},
      {env("install_app", "83" + s("path") + s("/p") + s("installed_app_id") + "c0" + s("membrane_proofs") + "80"),
       "ERR missing field `agent_key`"},
      {env("install_app", "93" + s("path") + s("/p") + "c0"),
       "ERR invalid type: sequence, expected struct InstallAppPayload"},
      {env("register_dna", "80"), "ERR register_dna payloads are not read by this program"},
      {env("graft_records", "83" + s("cell_id") + "92" + bin(kDna.bytes()) + bin(kAgent.bytes()) + s("validate") +
                                "c3" + s("records") + "90"),
       "ERR graft_records payloads are not read by this program"},
      {env("delete_clone_cell", "82" + s("app_id") + s("a") + s("clone_cell_id") + "05"),
       "ERR data did not match any variant of untagged enum CloneCellId"},
      {env("enable_app", "90"), "ERR invalid type: sequence, expected struct variant AdminRequest::EnableApp"},
  };
  for (const auto& c : cases) {
    const auto got = direct<AdminRequest>(hex(c.hex));
    // Accepted cases are checked by prefix only: rfind at position 0 returns 0 exactly when got
    // starts with the expected text.
    if (*c.want) {
      EXPECT_EQ(got, c.want) << c.hex;
    } else {
      EXPECT_EQ(got.rfind("InstallApp(InstallAppPayload { source: Path(\"/p\")", 0), 0u) << got;
    }
    // The buffered reader must agree with the direct one on errors as well as on successes.
    EXPECT_EQ(buffered<AdminRequest>(hex(c.hex)), got) << c.hex;
  }
}
