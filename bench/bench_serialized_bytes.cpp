// Decoding a large nested document (records, texts, hashes and byte strings, tens of MB) on the
// direct and the buffered path, beside msgpack-cxx's object parse of the same bytes.
// Each benchmark reports bytes_per_second (MB/s); the goal is the direct path at least as fast
// as the reference object parse. The plain benchmarks time decoding alone (the decoded value is
// torn down outside the timed region: freeing many owned buffers is not parsing, and the
// reference frees its arena in one go); the "WithTeardown" ones time both.

#include <benchmark/benchmark.h>

#include <msgpack.hpp>

#include "quill_hash/hash_codec.hpp"
#include "quill_hash/primitives.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace sb = quillmesh_serialized_bytes;

namespace doc {

struct Entry {
  std::uint64_t seq = 0;
  std::string name;
  quill_hash::AgentPubKey author;
  quillmesh::Timestamp at;
  sb::Bytes payload;
  std::vector<std::string> tags;
  std::optional<quillmesh::Signature> signature;
};
QM_DESCRIBE(Entry, record("Entry", field("seq", &Entry::seq), field("name", &Entry::name), field("author", &Entry::author),
                          field("at", &Entry::at), field("payload", &Entry::payload), field("tags", &Entry::tags),
                          field("signature", &Entry::signature)))

struct Chain {
  quillmesh::CellId cell;
  std::vector<Entry> entries;
};
QM_DESCRIBE(Chain, record("Chain", field("cell", &Chain::cell), field("entries", &Chain::entries)))

struct Dump {
  std::vector<Chain> chains;
};
QM_DESCRIBE(Dump, record("Dump", field("chains", &Dump::chains)))

}  // namespace doc

namespace {

const sb::Bytes& document() {
  static const sb::Bytes bytes = [] {
    std::array<std::uint8_t, 32> core{};
    doc::Dump d;
    for (int c = 0; c < 40; ++c) {
      core[0] = static_cast<std::uint8_t>(c);
      doc::Chain chain{{quill_hash::DnaHash::from_core(core), quill_hash::AgentPubKey::from_core(core)}, {}};
      for (int e = 0; e < 500; ++e) {
        doc::Entry entry;
        entry.seq = static_cast<std::uint64_t>(e);
        entry.name = "entry number " + std::to_string(e);
        entry.author = chain.cell.agent_pub_key;
        entry.at = {1678833011691831 + e};
        entry.payload.assign(static_cast<std::size_t>(200 + (e % 7) * 300), static_cast<std::uint8_t>(e));
        entry.tags = {"alpha", "beta", "gamma"};
        if (e % 2) entry.signature = quillmesh::Signature{};
        chain.entries.push_back(std::move(entry));
      }
      d.chains.push_back(std::move(chain));
    }
    return sb::encode(d).value().bytes;
  }();
  return bytes;
}

template <class Decode>
void run(benchmark::State& state, Decode decode, bool time_teardown) {
  const auto& b = document();
  for (auto _ : state) {
    auto d = decode(b);
    if (!time_teardown) state.PauseTiming();
    { auto dead = std::move(d); }
    if (!time_teardown) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
  state.counters["doc_MB"] = static_cast<double>(b.size()) / 1e6;
}

auto direct = [](const sb::Bytes& b) { return sb::decode<doc::Dump>(b).value(); };
auto buffered = [](const sb::Bytes& b) { return sb::decode_buffered<doc::Dump>(b).value(); };
auto reference = [](const sb::Bytes& b) {
  return msgpack::unpack(reinterpret_cast<const char*>(b.data()), b.size());
};

void Direct(benchmark::State& s) { run(s, direct, false); }
void Buffered(benchmark::State& s) { run(s, buffered, false); }
void ReferenceObjectParse(benchmark::State& s) { run(s, reference, false); }
void DirectWithTeardown(benchmark::State& s) { run(s, direct, true); }
void ReferenceObjectParseWithTeardown(benchmark::State& s) { run(s, reference, true); }

}  // namespace

BENCHMARK(Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(Buffered)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceObjectParse)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectWithTeardown)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceObjectParseWithTeardown)->Unit(benchmark::kMillisecond);
