#pragma once
// The keystore's descriptions of its stored entries: `SeedInfo` (the public side of a seed),
// `CertInfo` (the public side of a TLS certificate) and `OrielEntryInfo` (one entry of either
// kind under its tag, tagged by "type" wherever it is nested).

#include <string>
#include <string_view>

#include "oriel_keystore_api/encoding_types.hpp"
#include "quillmesh_serialized_bytes/codec.hpp"

namespace oriel_keystore_api {

// A keystore record field: its wire key, then the name its debug text shows.
template <class With = void, class C, class M>
constexpr auto key(std::string_view wire, std::string_view shown, M C::*ptr) {
  return sb::dsl::field<With>(wire, ptr).shown_as(shown);
}
// A field that may be missing (from a map, or past the end of an array) and then holds its
// default (absent, false); it is left out of the written map while it holds it.
template <class With = void, class C, class M>
constexpr auto key_or_default(std::string_view wire, std::string_view shown, M C::*ptr) {
  return key<With>(wire, shown, ptr).with_default().skip_if_default();
}

struct SeedInfo {
  BinDataSized<32> ed25519_pub_key;
  BinDataSized<32> x25519_pub_key;
  bool exportable = false;
  friend bool operator==(const SeedInfo&, const SeedInfo&) = default;
};
QM_DESCRIBE(SeedInfo, record("SeedInfo",
    key("ed25519PubKey", "ed25519_pub_key", &SeedInfo::ed25519_pub_key),
    key("x25519PubKey", "x25519_pub_key", &SeedInfo::x25519_pub_key),
    key_or_default("exportable", "exportable", &SeedInfo::exportable)))

struct CertInfo {
  std::string sni;
  BinDataSized<32> digest;
  BinData cert;
  friend bool operator==(const CertInfo&, const CertInfo&) = default;
};
QM_DESCRIBE(CertInfo, record("CertInfo",
    field("sni", &CertInfo::sni),
    field("digest", &CertInfo::digest),
    field("cert", &CertInfo::cert)))

// The variants of `OrielEntryInfo`; their keys are snake case, unlike the message records'.
struct OrielEntrySeed {
  std::string tag;
  SeedInfo seed_info;
  friend bool operator==(const OrielEntrySeed&, const OrielEntrySeed&) = default;
};
QM_DESCRIBE(OrielEntrySeed, record("Seed",
    field("tag", &OrielEntrySeed::tag),
    field("seed_info", &OrielEntrySeed::seed_info)))

struct OrielEntryDeepLockedSeed {
  std::string tag;
  SeedInfo seed_info;
  friend bool operator==(const OrielEntryDeepLockedSeed&, const OrielEntryDeepLockedSeed&) = default;
};
QM_DESCRIBE(OrielEntryDeepLockedSeed, record("DeepLockedSeed",
    field("tag", &OrielEntryDeepLockedSeed::tag),
    field("seed_info", &OrielEntryDeepLockedSeed::seed_info)))

struct OrielEntryWkaTlsCert {
  std::string tag;
  CertInfo cert_info;
  friend bool operator==(const OrielEntryWkaTlsCert&, const OrielEntryWkaTlsCert&) = default;
};
QM_DESCRIBE(OrielEntryWkaTlsCert, record("WkaTlsCert",
    field("tag", &OrielEntryWkaTlsCert::tag),
    field("cert_info", &OrielEntryWkaTlsCert::cert_info)))

struct OrielEntryInfo : sb::Union<OrielEntrySeed, OrielEntryDeepLockedSeed, OrielEntryWkaTlsCert> {
  using Union::Union;
  friend bool operator==(const OrielEntryInfo& a, const OrielEntryInfo& b) {
    return a.as_variant() == b.as_variant();
  }
};
QM_DESCRIBE(OrielEntryInfo, one_of("OrielEntryInfo", "seed", "deepLockedSeed", "wkaTlsCert").internal("type"))

}  // namespace oriel_keystore_api
