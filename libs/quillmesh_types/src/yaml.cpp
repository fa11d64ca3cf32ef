/*
 * Builds, compares, encodes and prints YamlValue trees. Reading turns a captured MessagePack value
 * into a tree recursively, rejecting byte strings and the first repeated key in each mapping.
 * Writing walks the tree back out in stored order. One total order, compare, drives both == and
 * the duplicate search, so equality and key uniqueness agree.
 */
#include "quillmesh_types/yaml.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quillmesh_types {
namespace {

// The expectation named when a value cannot be read, such as a byte string.
constexpr std::string_view kExpecting = "any YAML value";

// A total order consistent with ==, so repeated mapping keys are found by sorting.
int compare(const YamlValue& a, const YamlValue& b);

int compare_real(double x, double y) {
  const bool nx = std::isnan(x), ny = std::isnan(y);
  // NaN equals NaN and sorts above every other float, which keeps the order total.
  if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

template <class T>
int three_way(const T& x, const T& y) {
  // Uses only <, so it serves enums, strings and integers alike.
  return x < y ? -1 : (y < x ? 1 : 0);
}

int compare_items(const std::vector<YamlValue>& a, const std::vector<YamlValue>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = compare(a[i], b[i])) return c;
  }
  // On a shared prefix the shorter list sorts first, e.g. [1] before [1, 2].
  return three_way(a.size(), b.size());
}

int compare(const YamlValue& a, const YamlValue& b) {
  // Values of different kinds order by Kind's declaration order, so any Bool sorts before any
  // Number.
  if (a.kind != b.kind) return three_way(a.kind, b.kind);
  using K = YamlValue::Kind;
  switch (a.kind) {
    case K::Null: return 0;
    case K::Bool: return three_way(a.boolean, b.boolean);
    case K::Number:
      // PosInt, NegInt and Float never equal each other, so 1 and 1.0 differ; of_int keeps each
      // integer in one form, so equal integers never split.
      if (a.num != b.num) return three_way(a.num, b.num);
      if (a.num == YamlValue::Num::PosInt) return three_way(a.pos, b.pos);
      if (a.num == YamlValue::Num::NegInt) return three_way(a.neg, b.neg);
      return compare_real(a.real, b.real);
    case K::String: return three_way(a.text, b.text);
    case K::Sequence:
    // Mappings compare entry by entry in stored order, so the same entries in another order are
    // unequal.
    case K::Mapping: return compare_items(a.items, b.items);
    case K::Tagged:
      // A tagged value compares by tag first, then by its one value.
      if (const int c = three_way(a.text, b.text)) return c;
      return compare_items(a.items, b.items);
  }
  return 0;
}

[[noreturn]] void duplicate_key(const YamlValue& k) {
  using K = YamlValue::Kind;
  std::string text = "duplicate entry ";
  switch (k.kind) {
    case K::Null: text += "with null key"; break;
    case K::Bool: text += k.boolean ? "with key `true`" : "with key `false`"; break;
    case K::String: text += "with key " + sb::debug_str(k.text); break;
    case K::Number: {
      std::string n;
      if (k.num == YamlValue::Num::PosInt) n = std::to_string(k.pos);
      else if (k.num == YamlValue::Num::NegInt) n = std::to_string(k.neg);
      else sb::display_float(n, k.real);
      text += "with key " + n;
      break;
    }
    // Sequences, mappings and tagged keys get no text of their own.
    default: text += "in YAML map"; break;
  }
  // Never returns: the error leaves the read through sb::err::custom.
  sb::err::custom(std::move(text));
}

// Fails on the repeated key that a reader inserting in entry order would meet first.
void check_unique_keys(const YamlValue& m) {
  const std::size_t n = m.map_size();
  if (n < 2) return;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort keeps equal keys in entry order, so in each run of equal keys the first entry
  // leads.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return compare(m.items[2 * x], m.items[2 * y]) < 0; });
  std::size_t first_repeat = n;
  for (std::size_t i = 1; i < n; ++i) {
    // Each equal neighbour is a later repeat, and the smallest is the earliest repeating entry:
    // keys a, b, a, b sort to 0, 2, 1, 3, the repeats are 2 and 3, and "a" is reported.
    if (compare(m.items[2 * order[i - 1]], m.items[2 * order[i]]) == 0) first_repeat = std::min(first_repeat, order[i]);
  }
  if (first_repeat < n) duplicate_key(m.items[2 * first_repeat]);
}

YamlValue from_value(const sb::Value& v) {
  YamlValue out;
  switch (v.kind) {
    case sb::Kind::Unit: return out;
    case sb::Kind::Bool: return YamlValue::of_bool(v.b);
    case sb::Kind::U8:
    case sb::Kind::U16:
    case sb::Kind::U32:
    case sb::Kind::U64: return YamlValue::of_uint(v.u);
    case sb::Kind::I8:
    case sb::Kind::I16:
    case sb::Kind::I32:
    // of_int moves non-negative signed values to PosInt, so an i8 5 and a u8 5 read as equal.
    case sb::Kind::I64: return YamlValue::of_int(v.i);
    case sb::Kind::F32:
    case sb::Kind::F64: return YamlValue::of_float(v.f);
    case sb::Kind::Str: return YamlValue::of_string(std::string(v.chars()));
    // Reached recursively, so a byte string is rejected at any depth.
    case sb::Kind::Bytes: sb::reject_type(v, kExpecting);
    case sb::Kind::Seq:
      out.kind = YamlValue::Kind::Sequence;
      out.items.reserve(v.children.size());
      for (const auto& e : v.children) out.items.push_back(from_value(e));
      return out;
    case sb::Kind::Map:
      out.kind = YamlValue::Kind::Mapping;
      out.items.reserve(v.children.size());
      // Map children come key, value, key, value, matching the items layout, so the uniqueness
      // check needs no reshaping.
      for (const auto& e : v.children) out.items.push_back(from_value(e));
      check_unique_keys(out);
      return out;
    // A newtype wrapper is looked through to its one inner value.
    case sb::Kind::Newtype: return from_value(v.children[0]);
  }
  sb::reject_type(v, kExpecting);
}

void debug_items(std::string& out, const std::vector<YamlValue>& items, bool pairs) {
  const std::size_t step = pairs ? 2 : 1;
  for (std::size_t i = 0; i < items.size(); i += step) {
    if (i) out += ", ";
    debug_fmt(out, items[i]);
    if (pairs) {
      out += ": ";
      debug_fmt(out, items[i + 1]);
    }
  }
}

}  // namespace

YamlValue YamlValue::of_bool(bool b) {
  YamlValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

YamlValue YamlValue::of_int(std::int64_t i) {
  // Non-negative values become PosInt, which keeps NegInt strictly below zero.
  if (i >= 0) return of_uint(static_cast<std::uint64_t>(i));
  YamlValue v;
  v.kind = Kind::Number;
  v.num = Num::NegInt;
  v.neg = i;
  return v;
}

YamlValue YamlValue::of_uint(std::uint64_t u) {
  YamlValue v;
  v.kind = Kind::Number;
  v.num = Num::PosInt;
  v.pos = u;
  return v;
}

YamlValue YamlValue::of_float(double f) {
  YamlValue v;
  v.kind = Kind::Number;
  v.num = Num::Float;
  v.real = f;
  return v;
}

YamlValue YamlValue::of_string(std::string s) {
  YamlValue v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

YamlValue YamlValue::sequence(std::vector<YamlValue> items) {
  YamlValue v;
  v.kind = Kind::Sequence;
  v.items = std::move(items);
  return v;
}

YamlValue YamlValue::mapping(std::vector<std::pair<YamlValue, YamlValue>> entries) {
  YamlValue v;
  v.kind = Kind::Mapping;
  for (auto& [k, e] : entries) {
    v.items.push_back(std::move(k));
    v.items.push_back(std::move(e));
  }
  return v;
}

YamlValue YamlValue::tagged(std::string tag, YamlValue value) {
  YamlValue v;
  v.kind = Kind::Tagged;
  // One leading "!" is dropped, so "!foo" and "foo" give the same tag; wire_write adds it back.
  if (!tag.empty() && tag.front() == '!') tag.erase(0, 1);
  v.text = std::move(tag);
  v.items.push_back(std::move(value));
  return v;
}

bool operator==(const YamlValue& a, const YamlValue& b) { return compare(a, b) == 0; }

void wire_write(sb::Writer& w, const YamlValue& v) {
  using K = YamlValue::Kind;
  switch (v.kind) {
    case K::Null: return w.nil();
    case K::Bool: return w.boolean(v.boolean);
    case K::Number:
      if (v.num == YamlValue::Num::PosInt) return w.uint(v.pos);
      if (v.num == YamlValue::Num::NegInt) return w.sint(v.neg);
      return w.f64(v.real);
    case K::String: return w.str(v.text);
    case K::Sequence:
      w.array(v.items.size());
      for (const auto& e : v.items) wire_write(w, e);
      return;
    case K::Mapping:
      // The count is in pairs, half of items, while the items go out flat as key, value, ...
      w.map(v.map_size());
      for (const auto& e : v.items) wire_write(w, e);
      return;
    case K::Tagged:
      w.map(1);
      w.str("!" + v.text);
      // at(0) throws if a tagged value was built without its value.
      wire_write(w, v.items.at(0));
      return;
  }
}

// The whole value is captured first, because a mapping must be complete before its keys can be
// checked.
YamlValue wire_read(sb::Reader& r, sb::tag<YamlValue>) { return from_value(sb::capture(r)); }

YamlValue wire_read(const sb::Value& v, sb::tag<YamlValue>) { return from_value(v); }

void debug_fmt(std::string& out, const YamlValue& v) {
  using K = YamlValue::Kind;
  switch (v.kind) {
    case K::Null: out += "Null"; return;
    case K::Bool: out += v.boolean ? "Bool(true)" : "Bool(false)"; return;
    case K::Number:
      out += "Number(";
      if (v.num == YamlValue::Num::PosInt) out += std::to_string(v.pos);
      else if (v.num == YamlValue::Num::NegInt) out += std::to_string(v.neg);
      else sb::debug(out, v.real);
      out += ')';
      return;
    case K::String:
      out += "String(";
      sb::debug_str(out, v.text);
      out += ')';
      return;
    case K::Sequence:
      out += "Sequence [";
      debug_items(out, v.items, false);
      out += ']';
      return;
    case K::Mapping:
      out += "Mapping {";
      debug_items(out, v.items, true);
      out += '}';
      return;
    case K::Tagged:
      out += "TaggedValue { tag: !" + v.text + ", value: ";
      debug_fmt(out, v.items.at(0));
      out += " }";
      return;
  }
}

}  // namespace quillmesh_types
