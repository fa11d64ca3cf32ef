#pragma once
// `DnaDef`: the conductor's description of one registered DNA, its name, the modifiers that make
// it distinct on the network, and its integrity and coordinator zomes in their given order.
// The admin interface returns it for a DNA definition request; the program only reads it.

#include <string>

#include "quillmesh_integrity_types/info.hpp"
#include "quillmesh_zome_types/zome.hpp"

namespace quillmesh_zome_types {

struct DnaDef {
  std::string name;
  quillmesh_integrity_types::DnaModifiers modifiers;
  IntegrityZomes integrity_zomes;
  CoordinatorZomes coordinator_zomes;
};
QM_DESCRIBE(DnaDef, record("DnaDef", field("name", &DnaDef::name), field("modifiers", &DnaDef::modifiers),
                           field("integrity_zomes", &DnaDef::integrity_zomes),
                           field("coordinator_zomes", &DnaDef::coordinator_zomes)))

}  // namespace quillmesh_zome_types
