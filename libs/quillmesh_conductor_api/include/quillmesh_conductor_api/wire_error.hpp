#pragma once
// `ExternalApiWireError`: what the conductor answers when it cannot carry out a request. Each
// variant holds the conductor's message; on the wire {"type": tag, "data": text}.

#include <string>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_conductor_api {

namespace sb = quillmesh_serialized_bytes;

namespace wire_error {
#define QM_WIRE_ERROR_VARIANT(Name)                      \
  struct Name {                                          \
    std::string text;                                    \
    friend bool operator==(const Name&, const Name&) = default; \
  };                                                     \
  QM_DESCRIBE(Name, newtype(#Name, &Name::text))
QM_WIRE_ERROR_VARIANT(InternalError)
QM_WIRE_ERROR_VARIANT(Deserialization)
QM_WIRE_ERROR_VARIANT(DnaReadError)
QM_WIRE_ERROR_VARIANT(RibosomeError)
QM_WIRE_ERROR_VARIANT(ActivateApp)
QM_WIRE_ERROR_VARIANT(ZomeCallUnauthorized)
QM_WIRE_ERROR_VARIANT(CountersigningSessionError)
#undef QM_WIRE_ERROR_VARIANT
}  // namespace wire_error

struct ExternalApiWireError
    : sb::Union<wire_error::InternalError, wire_error::Deserialization, wire_error::DnaReadError,
                wire_error::RibosomeError, wire_error::ActivateApp, wire_error::ZomeCallUnauthorized,
                wire_error::CountersigningSessionError> {
  using Union::Union;
  // The conductor's message, whatever the variant.
  const std::string& text() const;
};
QM_DESCRIBE(ExternalApiWireError,
            one_of("ExternalApiWireError", "internal_error", "deserialization", "dna_read_error", "ribosome_error",
                   "activate_app", "zome_call_unauthorized", "countersigning_session_error")
                .adjacent("type", "data"))

}  // namespace quillmesh_conductor_api
