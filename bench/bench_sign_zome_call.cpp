// Zome calls signed through the launcher's command handler, JSON text in and JSON text out,
// against the stand-in keystore process over its real socket (no web view), beside the bare
// keystore round trip and a bare in-process crypto_sign_detached of the same 32-byte digest.
// Goal: the handler costs at most 4x the bare signature.
//
// BM_HundredThousandCalls signs 100,000 calls and reports the resident memory (VmRSS) of this
// process and of the keystore process before and after. Goal: neither grows by more than 5 MiB.
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/sign_zome_call.hpp"
#include "oriel_keystore_standin/testing/keystores.hpp"
#include "quillmesh_keystore/agent_pubkey_ext.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"
#include "shared_state.hpp"
#include "signing_batches.hpp"

namespace {

namespace qa = qm::async;
namespace kt = oriel_keystore_standin::testing;
namespace qk = quillmesh_keystore;
namespace mc = quillmesh_marjoram::commands;
using nlohmann::json;

const std::string kPass = "correct horse";

// The stand-in keystore as its own process, as the launcher runs it, the shared client of it,
// and one argument text as the UI sends it (no secret, a small payload, the agent as text).
struct Setup {
  Setup() {
    qm::log::set_max_level(qm::log::Level::Warn);
    keystore.start();
    const auto url = qm::url::Url::parse(keystore.url()).value();
    shared.emplace(qa::block_on(rt.executor(), qk::MetaOrielClient::create(url, kPass)).value());
    auto seed = qa::block_on(rt.executor(), shared->client.current_client().new_seed("agent", std::nullopt, false)).value();
    agent = quill_hash::AgentPubKey::from_core(std::span<const std::uint8_t, 32>(seed.ed25519_pub_key.bytes()));

    std::array<std::uint8_t, 32> dna_core{};
    dna_core.fill(0x22);
    const auto dna = quill_hash::DnaHash::from_core(dna_core);
    const auto numbers = [](std::span<const std::uint8_t> b) { return json(std::vector<int>(b.begin(), b.end())); };
    json call{{"provenance", agent.to_text()},
              {"cell_id", json::array({numbers(dna.raw()), numbers(agent.raw())})},
              {"zome_name", "vintor"},
              {"fn_name", "get_all_posts"},
              {"payload", std::vector<int>(64, 0x91)},
              {"nonce", std::vector<int>(32, 7)},
              {"expires_at", 1'900'000'000'000'000}};
    args_text = json{{"zomeCallUnsigned", call}}.dump();
    const auto unsigned_call = mc::read_sign_zome_call_args(json::parse(args_text)).value().into_unsigned();
    const auto d = quillmesh_zome_types::signing_digest(unsigned_call).value();
    digest = std::make_shared<const std::vector<std::uint8_t>>(d.begin(), d.end());
  }
  kt::TempFolder folder;
  kt::ServerProcess keystore{folder.path(), kPass};
  qa::Runtime rt{2};
  std::optional<quillmesh_marjoram::SharedKeystoreClient> shared;
  quill_hash::AgentPubKey agent;
  std::string args_text;
  std::shared_ptr<const std::vector<std::uint8_t>> digest;
};

Setup& setup() {
  static Setup s;
  return s;
}

// One call as the command table runs it: the argument parsed from its text, the handler, the
// answer text. Returns the answer's length (0 when the call was refused).
qa::Task<std::size_t> one_call(quillmesh_marjoram::SharedKeystoreClient& keystore, const std::string& text) {
  const json args = json::parse(text);
  auto answer = co_await mc::sign_zome_call(keystore, args);
  co_return answer ? answer->size() : 0;
}

qa::Task<bool> calls(quillmesh_marjoram::SharedKeystoreClient& keystore, const std::string& text, int n) {
  bool ok = true;
  for (int i = 0; i < n; ++i) ok = (co_await one_call(keystore, text)) != 0 && ok;
  co_return ok;
}

// Calls one after the other on the run time, as the UI's calls arrive there.
void BM_SignZomeCallHandler(benchmark::State& state) {
  auto& s = setup();
  signing_bench::run_batches(state, s.rt.executor(), [&] { return calls(*s.shared, s.args_text, signing_bench::kBatch); });
}
BENCHMARK(BM_SignZomeCallHandler)->UseRealTime();

// Each call handed to the run time from another thread and waited for there, as the main
// thread hands the command over.
void BM_SignZomeCallHandlerFromThread(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    if (qa::block_on(s.rt.executor(), one_call(*s.shared, s.args_text)) == 0) {
      state.SkipWithError("signing failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignZomeCallHandlerFromThread)->UseRealTime();

// The keystore round trip alone, for the same digest: what the handler adds is the difference.
void BM_SignRawSameDigest(benchmark::State& state) {
  auto& s = setup();
  signing_bench::run_batches(state, s.rt.executor(), [&] {
    return signing_bench::sign_many(s.shared->client, s.agent, s.digest, signing_bench::kBatch);
  });
}
BENCHMARK(BM_SignRawSameDigest)->UseRealTime();

// The handler's own work without the keystore: the argument parsed and read, the signing bytes
// encoded and hashed, the answer written (with a fixed signature).
void BM_HandlerOwnWork(benchmark::State& state) {
  auto& s = setup();
  const quillmesh::Signature signature{};
  for (auto _ : state) {
    auto call = mc::read_sign_zome_call_args(json::parse(s.args_text)).value().into_unsigned();
    auto digest = quillmesh_zome_types::signing_digest(call).value();
    auto data = std::make_shared<const std::vector<std::uint8_t>>(digest.begin(), digest.end());
    benchmark::DoNotOptimize(data);
    std::string answer = mc::zome_call_json(quillmesh_zome_types::signed_call(std::move(call), signature));
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlerOwnWork);

// The bare signature of the same digest in this process.
void BM_BareEd25519SameDigest(benchmark::State& state) {
  auto& s = setup();
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  for (auto _ : state) {
    crypto_sign_detached(sig.data(), nullptr, s.digest->data(), s.digest->size(), sk.data());
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareEd25519SameDigest);

// VmRSS of a process in KiB, from /proc/<pid>/status.
long rss_kib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void BM_HundredThousandCalls(benchmark::State& state) {
  auto& s = setup();
  constexpr int kCalls = 100'000;
  const std::string keystore_pid = std::to_string(s.keystore.pid());
  for (auto _ : state) {
    const long self_before = rss_kib("self");
    const long keystore_before = rss_kib(keystore_pid);
    const auto start = std::chrono::steady_clock::now();
    if (!qa::block_on(s.rt.executor(), calls(*s.shared, s.args_text, kCalls))) {
      state.SkipWithError("signing failed");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long self_after = rss_kib("self");
    const long keystore_after = rss_kib(keystore_pid);
    std::printf(
        "%d calls in %.2f s (%.0f calls/s)\n"
        "VmRSS benchmark process: %ld KiB before, %ld KiB after (%+ld KiB)\n"
        "VmRSS keystore process:  %ld KiB before, %ld KiB after (%+ld KiB)\n",
        kCalls, seconds, kCalls / seconds, self_before, self_after, self_after - self_before, keystore_before,
        keystore_after, keystore_after - keystore_before);
    state.counters["self_growth_kib"] = static_cast<double>(self_after - self_before);
    state.counters["keystore_growth_kib"] = static_cast<double>(keystore_after - keystore_before);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_HundredThousandCalls)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
