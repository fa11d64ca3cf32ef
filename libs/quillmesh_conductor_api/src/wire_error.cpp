/*
 * Returns, by reference, the text of whichever variant the wire error holds.
 */
#include "quillmesh_conductor_api/wire_error.hpp"

namespace quillmesh_conductor_api {

const std::string& ExternalApiWireError::text() const {
  return std::visit([](const auto& v) -> const std::string& { return v.text; }, as_variant());
}

}  // namespace quillmesh_conductor_api
