#pragma once
// What the two signing benchmarks share: signings one after the other inside one task, and the
// loop that runs such a batch per benchmark iteration on the run time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "qm_common/task.hpp"
#include "quillmesh_keystore/agent_pubkey_ext.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"

namespace signing_bench {

// Round trips one after the other inside one task, as the launcher's signing command makes them.
inline constexpr int kBatch = 64;

// `n` signings of `data` in turn; false when any failed.
inline qm::async::Task<bool> sign_many(const quillmesh_keystore::MetaOrielClient& client,
                                       quill_hash::AgentPubKey agent,
                                       std::shared_ptr<const std::vector<std::uint8_t>> data, int n) {
  bool ok = true;
  for (int i = 0; i < n; ++i) ok = (co_await quillmesh_keystore::sign_raw(agent, client, data)).has_value() && ok;
  co_return ok;
}

// Runs the task `batch()` gives (kBatch round trips, true when all succeeded) once per iteration.
template <class MakeBatch>
void run_batches(benchmark::State& state, const qm::async::Executor& ex, MakeBatch batch) {
  for (auto _ : state) {
    if (!qm::async::block_on(ex, batch())) {
      state.SkipWithError("signing failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace signing_bench
