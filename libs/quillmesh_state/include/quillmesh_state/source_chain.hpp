#pragma once
// The source-chain part of a full state dump: the records of one cell's chain as the conductor
// lists them, and the number of DHT ops the cell has published. Only read, never written by the
// program. `HeadInfo` and `AppSignal` have only a text form here: framework errors print them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quill_hash/hash_codec.hpp"
#include "quill_hash/signature.hpp"
#include "quill_hash/timestamp.hpp"
#include "quillmesh_integrity_types/action.hpp"
#include "quillmesh_integrity_types/entry.hpp"
#include "quillmesh_integrity_types/zome_io.hpp"

namespace quillmesh_state {

namespace sb = quillmesh_serialized_bytes;

// One chain record: the action with its hash and signature, and its entry when the conductor
// includes one (a missing or nil entry is none).
struct SourceChainJsonRecord {
  quillmesh::Signature signature;
  quill_hash::ActionHash action_address;
  quillmesh_integrity_types::Action action;
  std::optional<quillmesh_integrity_types::Entry> entry;
  friend bool operator==(const SourceChainJsonRecord&, const SourceChainJsonRecord&) = default;
};
QM_DESCRIBE(SourceChainJsonRecord,
            record("SourceChainJsonRecord", field("signature", &SourceChainJsonRecord::signature),
                   field("action_address", &SourceChainJsonRecord::action_address),
                   field("action", &SourceChainJsonRecord::action), field("entry", &SourceChainJsonRecord::entry)))

struct SourceChainJsonDump {
  std::vector<SourceChainJsonRecord> records;
  std::uint64_t published_ops_count = 0;
  friend bool operator==(const SourceChainJsonDump&, const SourceChainJsonDump&) = default;
};
QM_DESCRIBE(SourceChainJsonDump,
            record("SourceChainJsonDump", field("records", &SourceChainJsonDump::records),
                   field("published_ops_count", &SourceChainJsonDump::published_ops_count)))
// Compiled once, in source_chain.cpp, from the descriptions above.
void wire_write(sb::Writer& w, const SourceChainJsonDump& d);
SourceChainJsonDump wire_read(sb::Reader& r, sb::tag<SourceChainJsonDump>);
SourceChainJsonDump wire_read(const sb::Value& v, sb::tag<SourceChainJsonDump>);
void debug_fmt(std::string& out, const SourceChainJsonDump& d);

// The head of a chain as the source-chain errors report it.
struct HeadInfo {
  quill_hash::ActionHash action;
  std::uint32_t seq = 0;
  quillmesh::Timestamp timestamp;
  friend bool operator==(const HeadInfo&, const HeadInfo&) = default;
};
QM_DESCRIBE(HeadInfo, record("HeadInfo", field("action", &HeadInfo::action), field("seq", &HeadInfo::seq),
                             field("timestamp", &HeadInfo::timestamp)))

// The payload of an app signal; printed inside the interface error of a signal that failed to
// go out.
struct AppSignal {
  quillmesh_integrity_types::ExternIO payload;
  friend bool operator==(const AppSignal&, const AppSignal&) = default;
};
QM_DESCRIBE(AppSignal, newtype("AppSignal", &AppSignal::payload))

}  // namespace quillmesh_state
