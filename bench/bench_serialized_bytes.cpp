// Decoding a large nested document (records, texts, hashes and byte strings, tens of MB) on the
// direct and the buffered path, beside msgpack-cxx's object parse of the same bytes; and the
// same for a large full state dump read through the admin response reader ("type" first: read
// from the stream; "data" first: the payload is buffered, then read).
// Each benchmark reports bytes_per_second (MB/s); the goal is the direct path at least as fast
// as the reference object parse. The plain benchmarks time decoding alone (the decoded value is
// torn down outside the timed region: freeing many owned buffers is not parsing, and the
// reference frees its arena in one go); the "WithTeardown" ones time both.

#include <benchmark/benchmark.h>

#include <msgpack.hpp>

#include "quill_hash/hash_codec.hpp"
#include "quillmesh_conductor_api/admin_response.hpp"
#include "quill_hash/cell_id.hpp"
#include "quill_hash/link.hpp"
#include "quill_hash/signature.hpp"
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

// ----- a large full state dump through the admin response reader -----

namespace it = quillmesh_integrity_types;
namespace ca = quillmesh_conductor_api;

// A cell's dump: 200 peers, a chain of 20000 records (entry and link actions, half with an app
// entry) and 3 x 8000 DHT ops of four kinds, written as the conductor writes it.
ca::FullStateDump large_dump() {
  namespace k = kestrel_p2p_types;
  namespace op = quillmesh_types::dht_op;
  std::array<std::uint8_t, 32> core{};
  auto hash_of = [&](auto h, int i) {
    core[0] = static_cast<std::uint8_t>(i);
    core[1] = static_cast<std::uint8_t>(i >> 8);
    return decltype(h)::from_core(core);
  };
  const auto author = hash_of(quill_hash::AgentPubKey{}, 1);
  quillmesh::Signature sig;
  sig.bytes.fill(0x5a);
  const it::EntryType app_type =
      it::entry_type::App{it::AppEntryDef{it::EntryDefIndex{1}, it::ZomeIndex{0}, it::entry_visibility::Public{}}};
  auto create = [&](int i) {
    return it::Create{author,
                      {1678833011691831 + i},
                      static_cast<std::uint32_t>(i),
                      hash_of(quill_hash::ActionHash{}, i),
                      app_type,
                      hash_of(quill_hash::EntryHash{}, i),
                      it::EntryRateWeight{0, 1, 200}};
  };
  auto link = [&](int i) {
    return it::CreateLink{author,
                          {1678833011691831 + i},
                          static_cast<std::uint32_t>(i),
                          hash_of(quill_hash::ActionHash{}, i),
                          hash_of(quill_hash::AnyLinkableHash{}, i),
                          hash_of(quill_hash::AnyLinkableHash{}, i + 1),
                          it::ZomeIndex{0},
                          quillmesh::LinkType{3},
                          quillmesh::LinkTag{{1, 2, 3, 4}},
                          it::RateWeight{0, 1}};
  };
  auto app_entry = [](int i) {
    sb::Bytes bytes(static_cast<std::size_t>(100 + (i % 5) * 50), static_cast<std::uint8_t>(i));
    return it::Entry{it::entry::App{it::AppEntryBytes{sb::SerializedBytes{std::move(bytes)}}}};
  };
  ca::FullStateDump d;
  auto space = std::make_shared<k::KestrelSpace>(k::KestrelSpace{sb::Bytes(36, 0x22)});
  for (int i = 0; i < 200; ++i) {
    auto agent = std::make_shared<k::KestrelAgent>(k::KestrelAgent{sb::Bytes(36, static_cast<std::uint8_t>(i))});
    d.peer_dump.peers.push_back({agent, space, "agent info of peer " + std::to_string(i) + ": urls, arc and expiry"});
  }
  for (int i = 0; i < 20000; ++i) {
    const it::Action action = i % 2 ? it::Action::of(link(i)) : it::Action::of(create(i));
    quillmesh_state::SourceChainJsonRecord r{sig, hash_of(quill_hash::ActionHash{}, i + 1), action, std::nullopt};
    if (i % 2 == 0) r.entry = app_entry(i);
    d.source_chain_dump.records.push_back(std::move(r));
  }
  d.source_chain_dump.published_ops_count = 60000;
  auto& stages = d.integration_dump;
  for (auto* list : {&stages.validation_limbo, &stages.integration_limbo, &stages.integrated}) {
    for (int i = 0; i < 8000; ++i) {
      switch (i % 4) {
        case 0:
          list->push_back(op::StoreRecord{sig, it::Action::of(create(i)), it::record_entry::Present{app_entry(i)}});
          break;
        case 1:
          list->push_back(op::StoreEntry{sig, quillmesh_types::NewEntryAction::of(create(i)), app_entry(i)});
          break;
        case 2:
          list->push_back(op::RegisterAgentActivity{sig, it::Action::of(link(i))});
          break;
        default:
          list->push_back(op::RegisterAddLink{sig, link(i)});
      }
    }
  }
  stages.dht_ops_cursor = 24000;
  return d;
}

// The response with "type" first (read from the stream) or "data" first (buffered, then read).
const sb::Bytes& state_response(bool data_first) {
  static const sb::Bytes dump = sb::encode(large_dump()).value().bytes;
  static const sb::Bytes type_first = [] {
    sb::Writer w;
    w.map(2);
    w.str("type");
    w.str("full_state_dumped");
    w.str("data");
    w.raw(dump);
    return w.take();
  }();
  static const sb::Bytes data_first_bytes = [] {
    sb::Writer w;
    w.map(2);
    w.str("data");
    w.raw(dump);
    w.str("type");
    w.str("full_state_dumped");
    return w.take();
  }();
  return data_first ? data_first_bytes : type_first;
}

template <class Decode>
void run_state(benchmark::State& state, bool data_first, Decode decode) {
  const auto& b = state_response(data_first);
  for (auto _ : state) {
    auto d = decode(b);
    state.PauseTiming();
    { auto dead = std::move(d); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
  state.counters["doc_MB"] = static_cast<double>(b.size()) / 1e6;
}

auto response = [](const sb::Bytes& b) { return sb::decode<ca::AdminResponse>(b).value(); };

void StateDumpDirect(benchmark::State& s) { run_state(s, false, response); }
void StateDumpBuffered(benchmark::State& s) { run_state(s, true, response); }
void StateDumpReferenceObjectParse(benchmark::State& s) { run_state(s, false, reference); }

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
BENCHMARK(StateDumpDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(StateDumpBuffered)->Unit(benchmark::kMillisecond);
BENCHMARK(StateDumpReferenceObjectParse)->Unit(benchmark::kMillisecond);
