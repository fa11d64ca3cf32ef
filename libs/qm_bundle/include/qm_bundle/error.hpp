#pragma once
// `QmBundleError`: everything that can go wrong with a bundle. Decoding produces only
// `StdIoError` (the gzip stream) and `MsgpackDecodeError` (the MessagePack document); the other
// variants complete the vocabulary of the error types that carry a bundle error.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "quill_hash/io_error.hpp"

namespace qm_bundle {

// An I/O failure of a stream, the decompressor's included: its kind and its text.
struct StdIoError {
  std::string kind;     // "InvalidInput", "UnexpectedEof", "InvalidData", ...
  std::string message;  // the text shown
  std::string display() const { return message; }
  std::string debug() const;  // Custom { kind: <kind>, error: "<message>" }
};

// A manifest and its bundled resources that do not fit together.
struct BundleFault {
  enum class Kind : std::uint8_t { BundledPathNotInManifest, BundledResourceMissing, RelativeLocalPath };
  Kind kind = Kind::BundledPathNotInManifest;
  std::filesystem::path path;
};

// Failures of unpacking a bundle into a directory.
struct YamlError {
  std::string text;
};
struct ParentlessPath {
  std::filesystem::path path;
};
struct DirectoryExists {
  std::filesystem::path path;
};
struct ManifestPathSuffixMismatch {
  std::filesystem::path absolute;
  std::filesystem::path relative;
};
using UnpackingFault =
    std::variant<StdIoError, quillmesh_util::ffs::IoError, YamlError, ParentlessPath, DirectoryExists, ManifestPathSuffixMismatch>;

// The one packing failure: the manifest path given is not inside a bundle directory.
struct BadManifestPath {
  std::filesystem::path path;
  StdIoError io;
};

struct HttpError {
  std::string text;
};
struct MsgpackEncodeError {
  std::string text;
};
// A reader failure of the MessagePack document, with the reader's own text.
struct MsgpackDecodeError {
  std::string text;
  std::string debug() const;  // the reader error's kind, e.g. Syntax("missing field `resources`")
  std::optional<std::string> source() const;  // the I/O failure behind a read that ran short
};
struct BundleValidationError {
  std::string reason;
};

class QmBundleError {
 public:
  enum class Kind : std::uint8_t {
    StdIoError, BundleError, UnpackingError, PackingError, IoError,
    HttpError, MsgpackEncodeError, MsgpackDecodeError, BundleValidationError,
  };
  using Value = std::variant<StdIoError, BundleFault, UnpackingFault, BadManifestPath, quillmesh_util::ffs::IoError,
                             HttpError, MsgpackEncodeError, MsgpackDecodeError, BundleValidationError>;

  template <class T>
  explicit QmBundleError(T v) : value_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }

  std::string display() const;
  std::string debug() const;  // the variant name with the carried error's debug text in parentheses
  // The display text of the underlying error, where there is one.
  std::optional<std::string> source() const;

 private:
  Value value_;
};

}  // namespace qm_bundle
