#pragma once
// The stand-in conductor's state under its `environment_path`: one state file (its app
// interfaces, the agent keys it generated and the installed apps) and one file per installed
// DNA, kept as it came in the bundle. Every write goes to a temporary file that is synced and
// renamed over the old one, so a killed conductor leaves the old state or the new, never half.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_common/result.hpp"
#include "quill_hash/hash_codec.hpp"
#include "quillmesh_conductor_api/app_interface.hpp"

namespace quillmesh_conductor_standin {

namespace fs = std::filesystem;
namespace capi = quillmesh_conductor_api;

struct ConductorState {
  std::vector<std::uint16_t> app_interfaces;
  std::vector<quill_hash::AgentPubKey> agent_keys;
  std::vector<capi::AppInfo> apps;
  friend bool operator==(const ConductorState&, const ConductorState&) = default;
};
QM_DESCRIBE(ConductorState, record("ConductorState",
    field("app_interfaces", &ConductorState::app_interfaces),
    field("agent_keys", &ConductorState::agent_keys),
    field("apps", &ConductorState::apps)))

inline constexpr std::string_view kStateFile = "conductor-state.db";
inline constexpr std::string_view kDnaFolder = "dna";
// The first bytes of a state file; a file without them is not this conductor's.
inline constexpr std::string_view kStateMagic = "quillmesh stand-in conductor state 1\n";

struct StateError {
  enum class Kind : std::uint8_t {
    NotADatabase,  // the file is there but is not a state file of this conductor
    Io,            // the file or folder cannot be read or written
  };
  Kind kind = Kind::Io;
  std::string text;
};

class StateStore {
 public:
  explicit StateStore(fs::path environment_path) : root_(std::move(environment_path)) {}

  const fs::path& root() const { return root_; }
  fs::path state_file() const { return root_ / kStateFile; }
  fs::path dna_file(const quill_hash::DnaHash& hash) const;

  // Makes the folder (private to its owner) and reads the state: an empty state when there is
  // no state file yet.
  qm::Result<ConductorState, StateError> open() const;
  qm::Result<qm::Unit, StateError> save(const ConductorState& state) const;
  // Keeps a DNA's bytes as they are (a DNA already kept is left alone).
  qm::Result<qm::Unit, StateError> save_dna(const quill_hash::DnaHash& hash, std::span<const std::uint8_t> bytes) const;

 private:
  fs::path root_;
};

}  // namespace quillmesh_conductor_standin
