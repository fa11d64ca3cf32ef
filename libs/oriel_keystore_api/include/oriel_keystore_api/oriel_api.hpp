#pragma once
// `OrielApiEnum`: every message of the keystore protocol, one of 31 request and reply records.
//
// A message is one MessagePack map whose first entry is "type" with the variant's tag, followed
// by the record's fields (oriel_api_records.hpp). A reader also takes the tag anywhere in the
// map, or the array form (the tag, then the fields by position). The tag order is the wire's:
// an integer tag selects the variant by it. Variant 0 answers any failed request; request i is
// answered by variant i + 1.

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "oriel_keystore_api/oriel_api_records.hpp"
#include "qm_common/result.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace oriel_keystore_api {

// One variant of `OrielApiEnum`: the record, shown as the variant's name around the record's
// debug text ("ResHello(OrielApiResHello { ... })").
template <class R>
struct OrielApiMsg {
  R record;
  friend bool operator==(const OrielApiMsg&, const OrielApiMsg&) = default;
};
// The variant's name is the record's without "OrielApi" (`ResHello` for `OrielApiResHello`).
template <class R>
constexpr auto describe(sb::tag<OrielApiMsg<R>>) {
  static_assert(sb::description<R>().name.starts_with("OrielApi"));
  return sb::dsl::newtype(sb::description<R>().name.substr(8), &OrielApiMsg<R>::record);
}

template <class... Rs>
struct OrielApiRecords {
  using union_type = sb::Union<OrielApiMsg<Rs>...>;
  template <class R>
  static constexpr bool contains = (std::is_same_v<R, Rs> || ...);
};

// The records in variant order.
using OrielApiRecordList = OrielApiRecords<
    OrielApiResError,
    OrielApiReqHello, OrielApiResHello,
    OrielApiReqUnlock, OrielApiResUnlock,
    OrielApiReqGetEntry, OrielApiResGetEntry,
    OrielApiReqListEntries, OrielApiResListEntries,
    OrielApiReqNewSeed, OrielApiResNewSeed,
    OrielApiReqExportSeedByTag, OrielApiResExportSeedByTag,
    OrielApiReqImportSeed, OrielApiResImportSeed,
    OrielApiReqDeriveSeed, OrielApiResDeriveSeed,
    OrielApiReqSignByPubKey, OrielApiResSignByPubKey,
    OrielApiReqCryptoBoxXSalsaByPubKey, OrielApiResCryptoBoxXSalsaByPubKey,
    OrielApiReqCryptoBoxXSalsaOpenByPubKey, OrielApiResCryptoBoxXSalsaOpenByPubKey,
    OrielApiReqNewWkaTlsCert, OrielApiResNewWkaTlsCert,
    OrielApiReqGetWkaTlsCertPrivKey, OrielApiResGetWkaTlsCertPrivKey,
    OrielApiReqSecretBoxXSalsaByTag, OrielApiResSecretBoxXSalsaByTag,
    OrielApiReqSecretBoxXSalsaOpenByTag, OrielApiResSecretBoxXSalsaOpenByTag>;

struct OrielApiEnum : OrielApiRecordList::union_type {
  using Union::Union;
  // A message of the variant that carries `record`.
  template <class R>
    requires OrielApiRecordList::contains<std::remove_cvref_t<R>>
  OrielApiEnum(R&& record)  // NOLINT: a record is its message
      : Union(OrielApiMsg<std::remove_cvref_t<R>>{std::forward<R>(record)}) {}

  // The record, when the message is of its variant.
  template <class R>
  const R* get_if() const {
    const auto* m = std::get_if<OrielApiMsg<R>>(&as_variant());
    return m ? &m->record : nullptr;
  }

  // The `msgId` of whichever variant this is.
  const std::string& msg_id() const;

  // The wire form: appended to `w`, or as fresh bytes.
  void serialize(sb::Writer& w) const;
  std::vector<std::uint8_t> serialize() const;
  // Reads one message from the start of `bytes` (nesting budget 1024); bytes after it are not
  // looked at. Fails with the reader's error text.
  static qm::Result<OrielApiEnum, sb::SerializedBytesError> deserialize(std::span<const std::uint8_t> bytes);

  friend bool operator==(const OrielApiEnum& a, const OrielApiEnum& b) { return a.as_variant() == b.as_variant(); }
};
QM_DESCRIBE(OrielApiEnum, one_of("OrielApiEnum",
    "resError",
    "reqHello", "resHello",
    "reqUnlock", "resUnlock",
    "reqGetEntry", "resGetEntry",
    "reqListEntries", "resListEntries",
    "reqNewSeed", "resNewSeed",
    "reqExportSeedByTag", "resExportSeedByTag",
    "reqImportSeed", "resImportSeed",
    "reqDeriveSeed", "resDeriveSeed",
    "reqSignByPubKey", "resSignByPubKey",
    "reqCryptoBoxXSalsaByPubKey", "resCryptoBoxXSalsaByPubKey",
    "reqCryptoBoxXSalsaOpenByPubKey", "resCryptoBoxXSalsaOpenByPubKey",
    "reqNewWkaTlsCert", "resNewWkaTlsCert",
    "reqGetWkaTlsCertPrivKey", "resGetWkaTlsCertPrivKey",
    "reqSecretBoxXSalsaByTag", "resSecretBoxXSalsaByTag",
    "reqSecretBoxXSalsaOpenByTag", "resSecretBoxXSalsaOpenByTag").internal("type"))

// The error of a reply of the wrong variant: "Invalid response type: " and the reply's debug text.
OrielError invalid_response_type(const OrielApiEnum& reply);

// The record of a reply of the expected variant `R` (`OrielApiResHello`, `OrielApiResUnlock`,
// ...), else the "Invalid response type: " error. A resError is not turned into its error here:
// the request routine does that before it converts.
template <class R>
  requires OrielApiRecordList::contains<R>
qm::Result<R, OrielError> try_from(OrielApiEnum reply) {
  if (auto* m = std::get_if<OrielApiMsg<R>>(&reply.as_variant())) return std::move(m->record);
  return qm::Err{invalid_response_type(reply)};
}

}  // namespace oriel_keystore_api
