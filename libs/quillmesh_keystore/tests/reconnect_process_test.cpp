// The launcher's situation end to end: the stand-in keystore runs as a child process, is killed
// and started again, and the reconnecting client logs, backs off, reconnects and signs again.
#include <signal.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <mutex>

#include "oriel_keystore_standin/testing/keystores.hpp"
#include "qm_common/log_filter.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/sleep.hpp"
#include "qm_common/task.hpp"
#include "quillmesh_keystore/agent_pubkey_ext.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"

namespace quillmesh_keystore {
namespace {

namespace qa = qm::async;
namespace kt = oriel_keystore_standin::testing;
using namespace std::chrono_literals;

const std::string kPass = "correct horse battery";
const kt::Env kWarn = {{std::string(qm::log::kLogFilterEnvVar), "WARN"}};

// The back-off waits the client asks for, each cut to a fiftieth so the test stays short.
struct BackoffRecorder {
  std::mutex mu;
  std::vector<long> waits;
  std::size_t count() {
    std::lock_guard lk(mu);
    return waits.size();
  }
};

TEST(Reconnect, KillingAndRestartingTheKeystoreProcess) {
  kt::TempFolder folder;
  auto init = kt::run_keystore({"init", "-p"}, folder.path(), kPass);
  ASSERT_EQ(init.status, 0) << init.err;
  auto server = std::make_unique<kt::KeystoreProcess>(std::vector<std::string>{"server", "-p"}, folder.path(), kPass, kWarn);
  ASSERT_TRUE(server->wait_for_stdout("oriel-keystore running")) << server->err();
  auto url_run = kt::run_keystore({"url"}, folder.path(), "", kWarn);
  ASSERT_EQ(url_run.err, "");
  const auto url = qm::url::Url::parse(url_run.out).value();

  kt::LogCapture log;
  qa::Runtime rt(2);
  auto recorder = std::make_shared<BackoffRecorder>();
  MetaOrielClientTimings timings;  // the defaults, but for the back-off waits' length
  timings.check_interval = 24h;
  timings.backoff_sleep = [recorder](std::chrono::milliseconds wait) -> Task<void> {
    {
      std::lock_guard lk(recorder->mu);
      recorder->waits.push_back(wait.count());
    }
    co_await qa::sleep(wait / 50);
  };
  auto created = qa::block_on(rt.executor(), MetaOrielClient::create(url, kPass, timings));
  ASSERT_TRUE(created) << created.error().display();
  MetaOrielClient client = std::move(*created);

  auto seed = qa::block_on(rt.executor(), client.current_client().new_seed("agent", std::nullopt, false));
  ASSERT_TRUE(seed);
  const auto agent = quillmesh::AgentPubKey::from_core(std::span<const std::uint8_t, 32>(seed->ed25519_pub_key.bytes()));
  auto data = std::make_shared<const sb::Bytes>(32, 0x17);
  auto verifies = [&](const quillmesh::Signature& sig) {
    return crypto_sign_verify_detached(sig.bytes.data(), data->data(), data->size(), agent.core().data()) == 0;
  };
  auto before = qa::block_on(rt.executor(), sign_raw(agent, client, data));
  ASSERT_TRUE(before) << before.error().display();
  EXPECT_TRUE(verifies(*before));

  // The keystore dies; the next signing fails on the dead connection and asks for a check.
  server->kill(SIGKILL);
  EXPECT_EQ(server->wait_exit(), 128 + SIGKILL);
  auto during = qa::block_on(rt.executor(), sign_raw(agent, client, data));
  ASSERT_FALSE(during);
  ASSERT_TRUE(kt::eventually([&] { return recorder->count() >= 7; }));

  server = std::make_unique<kt::KeystoreProcess>(std::vector<std::string>{"server", "-p"}, folder.path(), kPass, kWarn);
  ASSERT_TRUE(server->wait_for_stdout("oriel-keystore running")) << server->err();
  const std::string target(MetaOrielClient::kLogTarget);
  ASSERT_TRUE(kt::eventually([&] {
    auto lines = log.lines_of(target);
    return !lines.empty() && lines.back().message == "oriel reconnect success";
  }));

  // Signing works again, with the key the keystore kept across its restart.
  auto after = qa::block_on(rt.executor(), sign_raw(agent, client, data));
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_TRUE(verifies(*after));

  // The back-off: 200, 400, 800, 1600, 3200, then 5000 ms before every later attempt.
  std::vector<long> waits;
  {
    std::lock_guard lk(recorder->mu);
    waits = recorder->waits;
  }
  const std::vector<long> expected_start = {200, 400, 800, 1600, 3200, 5000, 5000};
  ASSERT_GE(waits.size(), expected_start.size());
  EXPECT_EQ(std::vector<long>(waits.begin(), waits.begin() + 7), expected_start);
  for (std::size_t i = 7; i < waits.size(); ++i) EXPECT_EQ(waits[i], 5000);

  // Each attempt is announced; each failed one is followed by its error; the last one succeeded.
  auto lines = log.lines_of(target);
  ASSERT_EQ(lines.size(), 2 * waits.size());
  for (std::size_t i = 0; i + 2 < lines.size(); i += 2) {
    EXPECT_EQ(lines[i].level, qm::log::Level::Warn);
    EXPECT_EQ(lines[i].message, "oriel connection lost, attempting reconnect");
    EXPECT_EQ(lines[i + 1].level, qm::log::Level::Error);
    // The socket file is still there, but nobody listens; or, while the new server replaces
    // it, the file is briefly gone.
    const std::string refused = R"j(oriel connect error err={"error":"Connection refused (os error 111)"})j";
    const std::string missing = R"j(oriel connect error err={"error":"No such file or directory (os error 2)"})j";
    EXPECT_TRUE(lines[i + 1].message == refused || lines[i + 1].message == missing) << lines[i + 1].message;
  }
  EXPECT_EQ(lines[lines.size() - 2].message, "oriel connection lost, attempting reconnect");
  EXPECT_EQ(lines.back().level, qm::log::Level::Info);
  EXPECT_EQ(lines.back().message, "oriel reconnect success");
}

}  // namespace
}  // namespace quillmesh_keystore
