/*
 * Renders `ZomeError` for people and for debugging with one `std::visit` per method, so a new
 * variant needs a branch in both; a serialization error passes its own texts through.
 */
#include "quillmesh_zome_types/zome_error.hpp"

#include "qm_common/overloaded.hpp"
#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_zome_types {

std::string ZomeError::display() const {
  return std::visit(
      qm::overloaded{
          [](const ZomeNotFound& z) { return "Zome not found: " + z.text; },
          [](const NonWasmZome& z) {
            // The name is shown through its own `display`, without quotes.
            return "Accessed a zome expecting to find a WasmZome, but found other type. Zome name: " + z.name.display();
          },
          [](const quillmesh_serialized_bytes::SerializedBytesError& e) { return e.display(); },
      },
      value);
}

std::string ZomeError::debug() const {
  namespace sb = quillmesh_serialized_bytes;
  // Here the missing-zome text is quoted and escaped by `debug_str`, and the name appears in its
  // debug form.
  return std::visit(qm::overloaded{
                        [](const ZomeNotFound& z) { return "ZomeNotFound(" + sb::debug_str(z.text) + ")"; },
                        [](const NonWasmZome& z) { return "NonWasmZome(" + sb::to_debug(z.name) + ")"; },
                        [](const sb::SerializedBytesError& e) { return "SerializedBytesError(" + e.debug() + ")"; },
                    },
                    value);
}

}  // namespace quillmesh_zome_types
