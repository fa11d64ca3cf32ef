#pragma once
// A YAML value tree (null, boolean, number, text, sequence, mapping, tagged value): the
// properties that manifests carry. It is read from MessagePack and written back as MessagePack,
// keeping the kinds of its numbers and the order of its mappings, so it round-trips exactly.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quillmesh_serialized_bytes/codec.hpp"

namespace quillmesh_types {

namespace sb = quillmesh_serialized_bytes;

struct YamlValue {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Sequence, Mapping, Tagged };
  enum class Num : std::uint8_t { PosInt, NegInt, Float };

  Kind kind = Kind::Null;
  Num num = Num::PosInt;
  bool boolean = false;
  std::uint64_t pos = 0;  // PosInt
  std::int64_t neg = 0;   // NegInt (always below zero)
  double real = 0;        // Float
  std::string text;       // String; Tagged: the tag, without its "!"
  // Sequence: the elements. Mapping: key, value, key, value, ... in entry order.
  // Tagged: the one tagged value.
  std::vector<YamlValue> items;

  static YamlValue null() { return {}; }
  static YamlValue of_bool(bool b);
  static YamlValue of_int(std::int64_t v);
  static YamlValue of_uint(std::uint64_t v);
  static YamlValue of_float(double v);
  static YamlValue of_string(std::string s);
  static YamlValue sequence(std::vector<YamlValue> items);
  static YamlValue mapping(std::vector<std::pair<YamlValue, YamlValue>> entries);
  static YamlValue tagged(std::string tag, YamlValue value);

  std::size_t map_size() const { return items.size() / 2; }

  // Values are equal by kind and content; floats by value, NaN equal to NaN.
  friend bool operator==(const YamlValue& a, const YamlValue& b);
};

// The MessagePack image: null as nil, booleans, integers (non-negative in the unsigned forms),
// floats as 64-bit, texts as str, sequences as arrays, mappings as maps in their order, and a
// tagged value as a one-entry map from "!tag" to the value.
void wire_write(sb::Writer& w, const YamlValue& v);
// Any MessagePack value but a byte string (at any depth: "any YAML value"); a mapping that
// repeats a key fails with "duplicate entry …".
YamlValue wire_read(sb::Reader& r, sb::tag<YamlValue>);
YamlValue wire_read(const sb::Value& v, sb::tag<YamlValue>);
// Null, Bool(true), Number(5), String("x"), Sequence [..], Mapping {k: v}, TaggedValue { .. }.
void debug_fmt(std::string& out, const YamlValue& v);

// `YamlProperties`: the properties of a manifest's DNA modifiers, taken as they come.
struct YamlProperties {
  YamlValue value;
  friend bool operator==(const YamlProperties&, const YamlProperties&) = default;
};
QM_DESCRIBE(YamlProperties, newtype("YamlProperties", &YamlProperties::value))

}  // namespace quillmesh_types
