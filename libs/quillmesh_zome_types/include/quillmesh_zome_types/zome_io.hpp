#pragma once
// `HostFnApiError`: an error raised inside a host function that zome code called.

#include <string>

namespace quillmesh_zome_types {

struct HostFnApiError {
  // The host function's own error, of any kind, kept as its two texts.
  struct RibosomeError {
    std::string display;
    std::string debug;
    friend bool operator==(const RibosomeError&, const RibosomeError&) = default;
  };
  RibosomeError error;

  std::string display() const { return "Error from within host function implementation: " + error.display; }
  std::string debug() const { return "RibosomeError(" + error.debug + ")"; }
  friend bool operator==(const HostFnApiError&, const HostFnApiError&) = default;
};
inline void debug_fmt(std::string& out, const HostFnApiError& e) { out += e.debug(); }

}  // namespace quillmesh_zome_types
