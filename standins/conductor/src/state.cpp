/*
 * Keeps the conductor's state on disk under root_, in two parts: one state file, made of
 * kStateMagic followed by the serialized ConductorState, and a folder of DNA files named by their
 * hash. open creates the root folder, returns an empty state when there is no file yet, and
 * otherwise checks the header and then decodes the rest. save and save_dna write through the
 * shared atomic-write helper. A filesystem failure becomes a StateError of kind Io; a file that is
 * present but is not a readable state becomes NotADatabase.
 */
#include "quillmesh_conductor_standin/state.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "qm_common/files.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace quillmesh_conductor_standin {

namespace sb = quillmesh_serialized_bytes;

namespace {

StateError io_error(std::string text) { return StateError{StateError::Kind::Io, std::move(text)}; }
StateError not_a_database(std::string text) { return StateError{StateError::Kind::NotADatabase, std::move(text)}; }

// Converts the helper's error into a StateError of kind Io, using its what() text.
qm::Result<qm::Unit, StateError> write_atomically(const fs::path& file, std::string_view bytes) {
  if (auto written = qm::files::write_file_atomically(file, bytes); !written) {
    return qm::Err(io_error(written.error().what()));
  }
  return qm::Unit{};
}

}  // namespace

fs::path StateStore::dna_file(const quill_hash::DnaHash& hash) const {
  // The text form uses only letters, digits, "-" and "_": a safe file name.
  return root_ / kDnaFolder / (hash.to_text() + ".dna");
}

qm::Result<ConductorState, StateError> StateStore::open() const {
  // The root is created first, so a first start with no folder still succeeds.
  if (auto made = qm::files::make_private_folder(root_); !made) return qm::Err(io_error(made.error()));
  const fs::path file = state_file();
  std::error_code ec;
  // A missing file means a first start: the result is a default state, not an error.
  if (!fs::exists(file, ec)) {
    if (ec) return qm::Err(io_error("cannot look at " + file.string() + ": " + ec.message()));
    return ConductorState{};
  }
  // A folder or any other non-file at the path is treated like a foreign database, not as an I/O
  // failure.
  if (!fs::is_regular_file(file, ec)) return qm::Err(not_a_database(file.string() + " is not a file"));
  std::ifstream in(file, std::ios::binary);
  if (!in) return qm::Err(io_error("cannot read " + file.string() + ": " + std::strerror(errno)));
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() is checked, because reaching the end of the stream is how the read above is meant
  // to finish.
  if (in.bad()) return qm::Err(io_error("cannot read " + file.string()));
  // A file from another program, e.g. one that starts "SQLite format 3", stops here as
  // NotADatabase before decoding is tried.
  if (!content.starts_with(kStateMagic)) return qm::Err(not_a_database(file.string() + " has no state header"));
  const auto* body = reinterpret_cast<const std::uint8_t*>(content.data()) + kStateMagic.size();
  // The header is skipped, so only the bytes after it are decoded.
  auto state = sb::decode<ConductorState>(std::span<const std::uint8_t>(body, content.size() - kStateMagic.size()));
  if (!state) return qm::Err(not_a_database(file.string() + " does not decode: " + state.error().text));
  return std::move(state.value());
}

qm::Result<qm::Unit, StateError> StateStore::save(const ConductorState& state) const {
  auto bytes = sb::encode(state);
  // An encoding failure is reported as Io, so it is not confused with a bad file on disk.
  if (!bytes) return qm::Err(io_error("cannot encode the state: " + bytes.error().text));
  std::string content(kStateMagic);
  content.append(reinterpret_cast<const char*>(bytes->bytes.data()), bytes->bytes.size());
  return write_atomically(state_file(), content);
}

qm::Result<qm::Unit, StateError> StateStore::save_dna(const quill_hash::DnaHash& hash,
                                                      std::span<const std::uint8_t> bytes) const {
  const fs::path file = dna_file(hash);
  std::error_code ec;
  // The name comes from the hash, so an existing file is taken as already holding these bytes and
  // is left alone.
  if (fs::exists(file, ec)) return qm::Unit{};
  // The DNA folder is created on first use, since open only makes the root.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return qm::Err(io_error("cannot create " + file.parent_path().string() + ": " + ec.message()));
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return write_atomically(file, view);
}

}  // namespace quillmesh_conductor_standin
