// The conductor in this process, with the stand-in keystore in this process too: the admin
// interface, the app interfaces and the state across restarts.

#include "quillmesh_conductor_standin/conductor.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quillmesh_conductor_standin/state.hpp"
#include "quillmesh_conductor_standin/testing.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"
#include "quillmesh_websocket/testing/test_peer.hpp"

namespace quillmesh_conductor_standin {
namespace {

namespace req = capi::request;
namespace resp = capi::response;
using testing::Clients;
using testing::InProcessConductor;
using testing::TempFolder;
using InProcessKeystore = oriel_keystore_standin::testing::InProcessKeystore;
using quillmesh_websocket::testing::raw_upgrade;

StandinSettings settings_for(const fs::path& env, const InProcessKeystore& keystore, std::uint16_t admin_port = 0) {
  // The admin port defaults to 0, so each conductor gets a free port, and admin_port() reads back
  // the one actually bound.
  return StandinSettings{env, keystore.url(), {admin_port}};
}

std::string wire_text(const quillmesh_client::ConductorApiError& e) {
  // A null pointer means the error did not come from the conductor's answer.
  const auto* w = e.external_api_wire_error();
  // The transport case gets a prefix, so an expected conductor error string never matches a
  // transport failure by chance.
  return w ? sb::to_debug(*w) : "transport: " + e.debug();
}


class ConductorTest : public ::testing::Test {
 protected:
  // The keystore uses the same passphrase that InProcessConductor passes by default, so starts
  // unlock it.
  ConductorTest() : keystore_(std::string(testing::kPassphrase)) {}
  // The state folder lives inside tmp_, so each test starts with no state.
  fs::path env() const { return tmp_.path() / "conductor"; }

  // tmp_ is declared before keystore_, so the keystore is destroyed before its folder.
  TempFolder tmp_;
  InProcessKeystore keystore_;
};

TEST_F(ConductorTest, TheFirstStartsSixRequestsInstallAndEnableTheApp) {
  InProcessConductor conductor(settings_for(env(), keystore_));
  ASSERT_TRUE(conductor.started()) << conductor.started().error().detail;
  Clients clients;
  const std::uint16_t wanted = testing::free_port();
  const auto first = testing::install_vintor(clients, conductor.admin_port(), wanted);
  // The conductor attaches the port that was asked for, not another one.
  EXPECT_EQ(first.app_port, wanted);

  auto listed = clients.send(capi::AdminRequest{req::ListApps{}});
  ASSERT_TRUE(listed) << wire_text(listed.error());
  const auto& apps = std::get<resp::AppsListed>(listed.value()).apps;
  ASSERT_EQ(apps.size(), 1u);
  const auto& app = apps[0];
  EXPECT_EQ(app.installed_app_id, "vintor");
  // install_vintor ends with EnableApp, so the app is running here.
  EXPECT_TRUE(std::holds_alternative<capi::StatusRunning>(app.status));
  EXPECT_EQ(app.agent_pub_key, first.agent);
  EXPECT_EQ(app.manifest, testing::vintor_bundle().bundle.manifest);
  const auto& cell = std::get<capi::CellProvisioned>(app.cell_info.at("vintor").at(0)).cell;
  EXPECT_EQ(cell.cell_id.agent_pub_key, first.agent);
  EXPECT_EQ(cell.name, "vintor");
  // install_vintor gives no seed, so the cell's network seed is empty.
  EXPECT_EQ(cell.dna_modifiers.network_seed, "");

  // The DNA is kept as the bundle had it.
  const auto bundle = testing::vintor_bundle();
  // The bundle's first resource is compared with the file the conductor wrote under the DNA's
  // hash.
  const auto& dna_bytes = bundle.bundle.resources.begin()->second.bytes;
  // A StateStore on the same folder computes the same file name the conductor used.
  std::ifstream in(StateStore(env()).dna_file(cell.cell_id.dna_hash), std::ios::binary);
  const std::vector<std::uint8_t> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, dna_bytes);

  // The agent key is the keystore's: it signs with it.
  clients.connect_keystore(keystore_.url_text());
  // Any digest will do: sign throws if the keystore does not hold that agent's key, and that throw
  // is the check.
  const std::array<std::uint8_t, 32> digest{1, 2, 3};
  (void)clients.sign(first.agent, digest);
}

TEST_F(ConductorTest, ALaterStartFindsTheAppAndItsInterface) {
  testing::FirstStart first;
  {
    InProcessConductor conductor(settings_for(env(), keystore_));
    ASSERT_TRUE(conductor.started());
    Clients clients;
    first = testing::install_vintor(clients, conductor.admin_port(), testing::free_port());
  }
  InProcessConductor conductor(settings_for(env(), keystore_));
  ASSERT_TRUE(conductor.started()) << conductor.started().error().detail;
  Clients clients;
  clients.admin(conductor.admin_port());
  auto ports = clients.send(capi::AdminRequest{req::ListAppInterfaces{}});
  ASSERT_TRUE(ports);
  // The interface comes back with the same port, not a new one.
  EXPECT_EQ(std::get<resp::AppInterfacesListed>(ports.value()).ports, std::vector<std::uint16_t>{first.app_port});
  auto apps = clients.send(capi::AdminRequest{req::ListApps{}});
  ASSERT_TRUE(apps);
  ASSERT_EQ(std::get<resp::AppsListed>(apps.value()).apps.size(), 1u);
  // The enabled status also survives the restart.
  EXPECT_TRUE(std::holds_alternative<capi::StatusRunning>(std::get<resp::AppsListed>(apps.value()).apps[0].status));

  // The app interface listens again on its port.
  clients.connect_app(first.app_port);
  auto info = clients.app(AppRequest{app_request::AppInfo{"vintor"}});
  ASSERT_TRUE(info) << info.error().debug();
  ASSERT_TRUE(std::get<app_response::AppInfo>(info.value()).info.has_value());
}

TEST_F(ConductorTest, AdminEdges) {
  InProcessConductor conductor(settings_for(env(), keystore_));
  ASSERT_TRUE(conductor.started());
  Clients clients;
  const auto first = testing::install_vintor(clients, conductor.admin_port(), testing::free_port());

  // Attaching a port again gives it back; without a port the conductor picks one.
  auto again = clients.send(capi::AdminRequest{req::AttachAppInterface{first.app_port}});
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<resp::AppInterfaceAttached>(again.value()).port, first.app_port);
  auto picked = clients.send(capi::AdminRequest{req::AttachAppInterface{std::nullopt}});
  ASSERT_TRUE(picked);
  const auto other = std::get<resp::AppInterfaceAttached>(picked.value()).port;
  // With no port given, the conductor reports the port it bound, never 0.
  EXPECT_NE(other, 0);
  auto listed = clients.send(capi::AdminRequest{req::ListAppInterfaces{}});
  // Ports are listed in the order they were attached.
  EXPECT_EQ(std::get<resp::AppInterfacesListed>(listed.value()).ports, (std::vector<std::uint16_t>{first.app_port, other}));

  // Filters.
  auto running = clients.send(capi::AdminRequest{req::ListApps{capi::AppListFilter{capi::app_list_filter::Running{}}}});
  EXPECT_EQ(std::get<resp::AppsListed>(running.value()).apps.size(), 1u);
  auto disabled = clients.send(capi::AdminRequest{req::ListApps{capi::AppListFilter{capi::app_list_filter::Disabled{}}}});
  // The one app is running, so the Disabled filter finds nothing.
  EXPECT_EQ(std::get<resp::AppsListed>(disabled.value()).apps.size(), 0u);

  struct Case {
    const char* what;
    capi::AdminRequest request;
    std::string error;
  };
  capi::InstallAppPayload twice{quillmesh_types::AppBundleSource{testing::vintor_bundle()}, first.agent, "vintor", {},
                                std::nullopt};
  // A bundle given as a path is refused whatever the path holds.
  capi::InstallAppPayload from_path{quillmesh_types::AppBundleSource{fs::path("/etc/passwd")}, first.agent, "other", {},
                                    std::nullopt};
  // Each refused request comes back as an error whose debug text is compared exactly.
  const Case cases[] = {
      {"list_dnas", capi::AdminRequest{req::ListDnas{}},
       "InternalError(\"the stand-in conductor does not serve the request `list_dnas`\")"},
      {"storage_info", capi::AdminRequest{req::StorageInfo{}},
       "InternalError(\"the stand-in conductor does not serve the request `storage_info`\")"},
      {"install twice", capi::AdminRequest{req::InstallApp{twice}}, "InternalError(\"AppAlreadyInstalled(\\\"vintor\\\")\")"},
      {"install from a path", capi::AdminRequest{req::InstallApp{from_path}},
       "InternalError(\"install_app takes a bundle, not a path\")"},
      {"enable an unknown app", capi::AdminRequest{req::EnableApp{"nope"}}, "InternalError(\"AppNotInstalled(\\\"nope\\\")\")"},
  };
  for (const auto& c : cases) {
    auto r = clients.send(c.request);
    // Every case must fail; a success stops the test and names the case.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(wire_text(r.error()), c.error) << c.what;
  }
}

TEST_F(ConductorTest, ABundleWithoutItsDnaIsRefused) {
  InProcessConductor conductor(settings_for(env(), keystore_));
  ASSERT_TRUE(conductor.started());
  Clients clients;
  clients.admin(conductor.admin_port());
  auto bundle = testing::vintor_bundle();
  // With every resource removed, the manifest still names the DNA resource that the role needs.
  bundle.bundle.resources.clear();
  std::array<std::uint8_t, 32> core{};
  capi::InstallAppPayload payload{quillmesh_types::AppBundleSource{bundle}, quill_hash::AgentPubKey::from_core(core),
                                  std::nullopt, {}, std::string("seed")};
  auto r = clients.send(capi::AdminRequest{req::InstallApp{payload}});
  ASSERT_FALSE(r);
  EXPECT_EQ(wire_text(r.error()),
            "DnaReadError(\"role `vintor`: the bundle holds no resource `../dnas/vintor/workdir/vintor.dna`\")");
}

TEST_F(ConductorTest, ANetworkSeedGivesTheDnaAHashOfItsOwn) {
  InProcessConductor conductor(settings_for(env(), keystore_));
  ASSERT_TRUE(conductor.started());
  Clients clients;
  clients.admin(conductor.admin_port());
  std::array<std::uint8_t, 32> core{};
  std::vector<quill_hash::DnaHash> hashes;
  // "a" is installed without a seed; "b" and "c" both use "seed", all from the same bundle under
  // different app ids.
  for (const char* id : {"a", "b", "c"}) {
    std::optional<std::string> seed;
    if (std::string_view(id) != "a") seed = "seed";
    capi::InstallAppPayload payload{quillmesh_types::AppBundleSource{testing::vintor_bundle()},
                                    quill_hash::AgentPubKey::from_core(core), std::string(id), {}, seed};
    auto r = clients.send(capi::AdminRequest{req::InstallApp{payload}});
    ASSERT_TRUE(r) << wire_text(r.error());
    const auto& app = std::get<resp::AppInstalled>(r.value()).app_info;
    // Installing alone leaves each app disabled.
    EXPECT_TRUE(std::holds_alternative<capi::StatusDisabled>(app.status));
    const auto& cell = std::get<capi::CellProvisioned>(app.cell_info.at("vintor").at(0)).cell;
    EXPECT_EQ(cell.dna_modifiers.network_seed, seed.value_or(""));
    hashes.push_back(cell.cell_id.dna_hash);
  }
  // A seed changes the DNA hash.
  EXPECT_NE(hashes[0], hashes[1]);
  // The same seed gives the same hash, so the app id does not affect it.
  EXPECT_EQ(hashes[1], hashes[2]);
}

TEST_F(ConductorTest, BrowsersReachOnlyTheAppInterfaceAndOnlyFromTheAppsOrigin) {
  InProcessConductor conductor(settings_for(env(), keystore_));
  ASSERT_TRUE(conductor.started());
  Clients clients;
  const auto first = testing::install_vintor(clients, conductor.admin_port(), testing::free_port());
  const std::string switching = "HTTP/1.1 101 Switching Protocols";
  const std::string forbidden = "HTTP/1.1 403 Forbidden";
  // The admin interface accepts an upgrade with no Origin header, as a non-browser client sends
  // it, and refuses every Origin that is given.
  EXPECT_EQ(raw_upgrade(conductor.admin_port(), std::nullopt), switching);
  EXPECT_EQ(raw_upgrade(conductor.admin_port(), "app://localhost"), forbidden);
  EXPECT_EQ(raw_upgrade(conductor.admin_port(), "http://localhost:8080"), forbidden);
  EXPECT_EQ(raw_upgrade(first.app_port, std::nullopt), switching);
  EXPECT_EQ(raw_upgrade(first.app_port, "app://localhost"), switching);
  EXPECT_EQ(raw_upgrade(first.app_port, "http://localhost:8080"), forbidden);
  EXPECT_EQ(raw_upgrade(first.app_port, "null"), forbidden);
}

TEST_F(ConductorTest, SignedZomeCallsAreCheckedAndAnswered) {
  InProcessConductor conductor(settings_for(env(), keystore_));
  ASSERT_TRUE(conductor.started());
  Clients clients;
  const auto first = testing::install_vintor(clients, conductor.admin_port(), testing::free_port());
  clients.connect_app(first.app_port);
  clients.connect_keystore(keystore_.url_text());

  // An unknown app id gets an answer with no info, not an error.
  auto none = clients.app(AppRequest{app_request::AppInfo{"other"}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(std::get<app_response::AppInfo>(none.value()).info.has_value());
  auto info = clients.app(AppRequest{app_request::AppInfo{"vintor"}});
  ASSERT_TRUE(info);
  const auto app = std::get<app_response::AppInfo>(info.value()).info.value();
  const CellId cell = testing::vintor_cell(app);

  const ZomeCall call = testing::signed_call(clients, cell, first.agent);
  auto answered = clients.app(AppRequest{app_request::CallZome{call}});
  ASSERT_TRUE(answered) << answered.error().debug();
  // The call is answered with its own payload.
  EXPECT_EQ(std::get<app_response::ZomeCalled>(answered.value()).result.bytes, sb::Bytes{0xc0});
  // Only one line is printed, for the verified call.
  EXPECT_EQ(conductor.out(), std::vector<std::string>{"zome call signature verified"});

  ZomeCall changed = call;
  // Changing one bit of the payload invalidates the signature over the rebuilt digest.
  changed.payload.bytes[0] ^= 0x01;
  auto refused = clients.app(AppRequest{app_request::CallZome{changed}});
  // A refusal still arrives as an answer; only its content is an Error.
  ASSERT_TRUE(refused);
  const auto& err = std::get<app_response::Error>(refused.value()).error;
  EXPECT_EQ(sb::to_debug(err),
            "ZomeCallUnauthorized(\"zome call signature invalid: the signature does not match the call and its "
            "provenance key\")");
  EXPECT_EQ(conductor.out().back(),
            "zome call signature invalid: the signature does not match the call and its provenance key");

  // A well-signed call for a cell that is not installed is verified, then refused.
  CellId elsewhere = cell;
  // signed_call signs the changed cell id, so the signature is valid and only the cell lookup
  // fails.
  elsewhere.dna_hash = quill_hash::DnaHash::from_core(std::array<std::uint8_t, 32>{9});
  auto unknown = clients.app(AppRequest{app_request::CallZome{testing::signed_call(clients, elsewhere, first.agent)}});
  ASSERT_TRUE(unknown);
  // rfind at position 0 tests for a prefix, because the rest of the message holds the unknown
  // cell.
  EXPECT_EQ(sb::to_debug(std::get<app_response::Error>(unknown.value()).error).rfind("InternalError(\"no installed cell ", 0), 0u);
}

TEST_F(ConductorTest, OtherAppRequestsGetAnErrorAnswer) {
  InProcessConductor conductor(settings_for(env(), keystore_));
  ASSERT_TRUE(conductor.started());
  Clients clients;
  const auto first = testing::install_vintor(clients, conductor.admin_port(), testing::free_port());
  clients.connect_app(first.app_port);
  using quillmesh_serialized_bytes::testing::hex;
  struct Case {
    const char* what;
    sb::Bytes data;
    std::string error;
  };
  // Bytes sent through app_raw skip the client's encoder, so malformed requests reach the
  // conductor's decoder unchanged.
  const Case cases[] = {
      {"another request type", hex("82 a474797065 a9 6c6973745f61707073 a464617461 c0"),
       "Deserialization(\"unknown variant `list_apps`, expected `app_info` or `call_zome`\")"},
      {"not a map", hex("a3 616263"), "Deserialization(\"invalid type: string \\\"abc\\\", expected adjacently tagged enum AppRequest\")"},
      {"a call missing its signature", hex("82 a474797065 a9 63616c6c5f7a6f6d65 a464617461 80"),
       "Deserialization(\"missing field `cell_id`\")"},
  };
  for (const auto& c : cases) {
    auto r = clients.app_raw(c.data);
    ASSERT_TRUE(r) << c.what << ": " << r.error().debug();
    EXPECT_EQ(sb::to_debug(std::get<app_response::Error>(r.value()).error), c.error) << c.what;
  }
  // None of these requests reaches the signature check, so nothing is printed.
  EXPECT_TRUE(conductor.out().empty());
}

TEST_F(ConductorTest, StartFailures) {
  // The admin port is taken.
  {
    InProcessConductor holder(settings_for(tmp_.path() / "a", keystore_));
    ASSERT_TRUE(holder.started());
    // The second conductor asks for the port the first one holds, so binding fails.
    InProcessConductor second(settings_for(tmp_.path() / "b", keystore_, holder.admin_port()));
    ASSERT_FALSE(second.started());
    EXPECT_EQ(second.started().error().kind, StartError::Kind::Interface);
    const auto lines = failure_lines(second.started().error());
    // A failure of this kind is reported on one line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Could not initialize Conductor from configuration: InterfaceError(WebsocketError(Io(Os { code: 98, kind: "
              "AddrInUse, message: \"Address already in use\" })))");
  }
  // The state file is not the conductor's.
  {
    fs::create_directories(tmp_.path() / "c");
    // A file with content but without the state header stands in the state file's place.
    std::ofstream(tmp_.path() / "c" / std::string(kStateFile)) << "SQLite format 3";
    InProcessConductor c(settings_for(tmp_.path() / "c", keystore_));
    ASSERT_FALSE(c.started());
    EXPECT_EQ(c.started().error().kind, StartError::Kind::NotADatabase);
  }
  // No keystore listens there.
  {
    // A complete keystore URL whose socket file does not exist, so connecting fails.
    StandinSettings s{tmp_.path() / "d", qm::url::Url::parse("unix:///nonexistent/socket?k=" + std::string(43, 'A')).value(), {0}};
    InProcessConductor c(std::move(s));
    ASSERT_FALSE(c.started());
    EXPECT_EQ(c.started().error().kind, StartError::Kind::Keystore);
    const auto lines = failure_lines(c.started().error());
    ASSERT_EQ(lines.size(), 1u);
    // Only the prefix is checked, since the rest of the keystore error depends on the system.
    EXPECT_EQ(lines[0].rfind("Could not initialize Conductor from configuration: KeystoreError(\"", 0), 0u) << lines[0];
  }
  // The passphrase does not unlock the keystore.
  {
    // The keystore is reachable, but the wrong passphrase makes the start fail with the same
    // Keystore kind.
    InProcessConductor c(settings_for(tmp_.path() / "e", keystore_), "wrong");
    ASSERT_FALSE(c.started());
    EXPECT_EQ(c.started().error().kind, StartError::Kind::Keystore);
  }
}

TEST(FailureLines, NotADatabaseIsAPanicReport) {
  // NotADatabase is reported as a five-line panic report instead of the single line that other
  // start failures give.
  const auto lines = failure_lines(StartError{StartError::Kind::NotADatabase, "/x/conductor-state.db has no state header"});
  const std::vector<std::string> want{
      "Well, this is embarrassing.",
      "quillmesh-v0.2.3-beta-rc.1 had a problem and crashed.",
      "FATAL PANIC PanicInfo: Could not initialize Conductor from configuration: DatabaseError(SqliteError(SqliteFailure("
      "Error { code: NotADatabase, extended_code: 26 }, Some(\"file is not a database\"))))",
      "the state file: /x/conductor-state.db has no state header",
      "Thank you kindly!",
  };
  // The fourth line carries the error's own detail after "the state file: ".
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace quillmesh_conductor_standin
