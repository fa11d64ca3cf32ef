// Signing through the keystore: `sign_raw` against the stand-in keystore process over its real
// Unix socket (encrypted frames both ways, the keystore signs), beside a bare in-process
// crypto_sign_detached of the same 32 bytes. Goal: the round trip costs at most 3x the bare
// signature.
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "oriel_keystore_standin/testing/keystores.hpp"
#include "signing_batches.hpp"
#include "quillmesh_keystore/agent_pubkey_ext.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"

namespace {

namespace qa = qm::async;
namespace kt = oriel_keystore_standin::testing;
namespace qk = quillmesh_keystore;
using Data = std::shared_ptr<const std::vector<std::uint8_t>>;

const std::string kPass = "correct horse";

// The stand-in keystore as its own process, as the launcher runs it, and a client of it.
struct Setup {
  Setup() {
    qm::log::set_max_level(qm::log::Level::Warn);
    keystore.start();
    const auto url = qm::url::Url::parse(keystore.url()).value();
    client.emplace(qa::block_on(rt.executor(), qk::MetaOrielClient::create(url, kPass)).value());
    auto seed = qa::block_on(rt.executor(), client->current_client().new_seed("agent", std::nullopt, false)).value();
    agent = quill_hash::AgentPubKey::from_core(std::span<const std::uint8_t, 32>(seed.ed25519_pub_key.bytes()));
  }
  kt::TempFolder folder;
  kt::ServerProcess keystore{folder.path(), kPass};
  qa::Runtime rt{2};
  std::optional<qk::MetaOrielClient> client;
  quill_hash::AgentPubKey agent;
  Data data = std::make_shared<const std::vector<std::uint8_t>>(32, 0xa5);
};

Setup& setup() {
  static Setup s;
  return s;
}

// Round trips one after the other inside one task, as the launcher's signing command makes them.
void BM_SignRawOverSocket(benchmark::State& state) {
  auto& s = setup();
  signing_bench::run_batches(state, s.rt.executor(),
                             [&] { return signing_bench::sign_many(*s.client, s.agent, s.data, signing_bench::kBatch); });
}
BENCHMARK(BM_SignRawOverSocket)->UseRealTime();

// The same, each signing handed to the run time from a plain thread and waited for there.
void BM_SignRawBlockingCall(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto sig = qa::block_on(s.rt.executor(), qk::sign_raw(s.agent, *s.client, s.data));
    if (!sig) {
      state.SkipWithError("signing failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignRawBlockingCall)->UseRealTime();

void BM_CryptoSignDetached(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  const std::array<unsigned char, 32> data{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  for (auto _ : state) {
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk.data());
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CryptoSignDetached);

}  // namespace
