#pragma once
// Storage info: how much storage each DNA takes, as the conductor counts it. The payload of the
// admin response `storage_info`; the program only reads it and gives the sizes no unit.

#include <cstdint>
#include <string>
#include <vector>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_conductor_api {

namespace sb = quillmesh_serialized_bytes;

struct DnaStorageInfo {
  std::uint64_t authored_data_size = 0;
  std::uint64_t authored_data_size_on_disk = 0;
  std::uint64_t dht_data_size = 0;
  std::uint64_t dht_data_size_on_disk = 0;
  std::uint64_t cache_data_size = 0;
  std::uint64_t cache_data_size_on_disk = 0;
  std::vector<std::string> used_by;
  friend bool operator==(const DnaStorageInfo&, const DnaStorageInfo&) = default;
};
QM_DESCRIBE(DnaStorageInfo,
            record("DnaStorageInfo", field("authored_data_size", &DnaStorageInfo::authored_data_size),
                   field("authored_data_size_on_disk", &DnaStorageInfo::authored_data_size_on_disk),
                   field("dht_data_size", &DnaStorageInfo::dht_data_size),
                   field("dht_data_size_on_disk", &DnaStorageInfo::dht_data_size_on_disk),
                   field("cache_data_size", &DnaStorageInfo::cache_data_size),
                   field("cache_data_size_on_disk", &DnaStorageInfo::cache_data_size_on_disk),
                   field("used_by", &DnaStorageInfo::used_by)))

// One storage blob: the one kind there is, a DNA's ("dna" on the wire, `Dna` in the text).
namespace storage_blob {
struct Dna {
  DnaStorageInfo info;
  friend bool operator==(const Dna&, const Dna&) = default;
};
QM_DESCRIBE(Dna, newtype("Dna", &Dna::info))
}  // namespace storage_blob
struct StorageBlob : sb::Union<storage_blob::Dna> {
  using Union::Union;
  friend bool operator==(const StorageBlob&, const StorageBlob&) = default;
};
QM_DESCRIBE(StorageBlob, one_of("StorageBlob", "dna"))

struct StorageInfo {
  std::vector<StorageBlob> blobs;
  friend bool operator==(const StorageInfo&, const StorageInfo&) = default;
};
QM_DESCRIBE(StorageInfo, record("StorageInfo", field("blobs", &StorageInfo::blobs)))

}  // namespace quillmesh_conductor_api
