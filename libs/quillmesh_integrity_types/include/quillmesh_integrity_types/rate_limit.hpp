#pragma once
// The weight a rate-limited source-chain action carries in its last field: `RateWeight` for
// link creation and deletion, `EntryRateWeight` (with the byte rate) for entry creation and
// update. Weights are only carried: read, written back and printed unchanged.

#include <cstdint>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_integrity_types {

struct RateWeight {
  std::uint8_t bucket_id = 0;
  std::uint8_t units = 0;
  friend bool operator==(const RateWeight&, const RateWeight&) = default;
};
QM_DESCRIBE(RateWeight, record("RateWeight",
                               field("bucket_id", &RateWeight::bucket_id),
                               field("units", &RateWeight::units)))

struct EntryRateWeight {
  std::uint8_t bucket_id = 0;
  std::uint8_t units = 0;
  std::uint8_t rate_bytes = 0;
  friend bool operator==(const EntryRateWeight&, const EntryRateWeight&) = default;
};
QM_DESCRIBE(EntryRateWeight, record("EntryRateWeight",
                                    field("bucket_id", &EntryRateWeight::bucket_id),
                                    field("units", &EntryRateWeight::units),
                                    field("rate_bytes", &EntryRateWeight::rate_bytes)))

}  // namespace quillmesh_integrity_types
