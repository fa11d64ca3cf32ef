#pragma once
// Error types described as data.
//
// An error type is a closed tagged union whose behaviour is fixed by one table: per variant its
// name, its payload slots, its display format (or "transparent") and what its cause is. One
// value class, `Error`, holds a value of any such type (the table, the variant, the payload
// values) and derives the display text, the debug form and the cause from the row:
//
//   display  the row's format, `{}` = a payload's display, `{:?}` = its debug form,
//            `{N}` / `{N:?}` = payload N (for texts that name their values out of order),
//            `{{` / `}}` = a brace; a transparent row shows its one payload's display unchanged;
//   debug    Name | Name(v, ...) | Name { field: v, ... }, texts quoted with escapes;
//   cause    none | the payload error itself | the payload error's own cause.
//
// Errors of types outside the tables (library and platform errors, and the types of other
// modules) are held by `Error::outside` as their two texts and an optional cause, so that every
// cause is again an `Error` and a chain can be walked to its end.
//
// Tables whose rows have no display (records and unions that errors print only in debug form)
// use the same machinery.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmesh_conductor_api::errors {

// ---------------------------------------------------------------------------------------------
// Tables

// What a payload slot holds, and so which of its forms exist.
enum class SlotKind : std::uint8_t {
  Text,       // a text (display: itself; debug: quoted)
  Number,     // an unsigned integer (both forms: its decimal digits)
  Shown,      // a value of another type with a display and a debug form (hashes, ids, names)
  DebugOnly,  // a value printed only in debug form (records, actions, op types)
  Error,      // an error, or a value of a debug-only table, named by `type`
  List,       // a list of values (debug: "[a, b]")
};

struct Slot {
  SlotKind kind = SlotKind::Text;
  std::string_view type;   // what the slot holds; for SlotKind::Error the table or outside type name
  std::string_view field;  // the field name of a variant with named fields, else empty
};

enum class Shape : std::uint8_t { Unit, Tuple, Fields };
enum class Cause : std::uint8_t { None, Inner, InnersCause };

inline constexpr std::size_t kMaxSlots = 4;

struct VariantRow {
  std::string_view name;
  Shape shape = Shape::Unit;
  std::array<Slot, kMaxSlots> slots{};
  std::uint8_t slot_count = 0;
  bool transparent = false;
  std::string_view format;  // the display format; empty in a debug-only table
  Cause cause = Cause::None;

  constexpr std::span<const Slot> payload() const { return {slots.data(), slot_count}; }
};

struct ErrorTable {
  std::string_view name;
  std::span<const VariantRow> rows;
  bool has_display = true;  // false: a record or union that errors print only in debug form

  // The row index of a variant name, or rows.size() when there is none.
  constexpr std::size_t index_of(std::string_view variant) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].name == variant) return i;
    return rows.size();
  }
};

// Row and slot builders, for writing tables.
namespace slot {
constexpr Slot text(std::string_view type = "text") { return {SlotKind::Text, type, {}}; }
constexpr Slot number(std::string_view type = "u32") { return {SlotKind::Number, type, {}}; }
constexpr Slot shown(std::string_view type) { return {SlotKind::Shown, type, {}}; }
constexpr Slot debug_only(std::string_view type) { return {SlotKind::DebugOnly, type, {}}; }
constexpr Slot error(std::string_view type) { return {SlotKind::Error, type, {}}; }
constexpr Slot list(std::string_view type) { return {SlotKind::List, type, {}}; }
constexpr Slot field(std::string_view name, Slot s) {
  s.field = name;
  return s;
}
}  // namespace slot

namespace row {
namespace detail {
constexpr VariantRow make(std::string_view name, std::initializer_list<Slot> slots, bool transparent,
                          std::string_view format, Cause cause) {
  VariantRow r;
  r.name = name;
  r.transparent = transparent;
  r.format = format;
  r.cause = cause;
  bool named = false;
  for (const Slot& s : slots) {
    if (r.slot_count < kMaxSlots) r.slots[r.slot_count] = s;
    ++r.slot_count;  // more than kMaxSlots is reported by check_row
    named = named || !s.field.empty();
  }
  r.shape = slots.size() == 0 ? Shape::Unit : named ? Shape::Fields : Shape::Tuple;
  return r;
}
}  // namespace detail

// A variant without payload and its fixed display text.
constexpr VariantRow unit(std::string_view name, std::string_view format) {
  return detail::make(name, {}, false, format, Cause::None);
}
// A variant with payload slots (all unnamed, or all named with slot::field) and its format.
constexpr VariantRow with(std::string_view name, std::initializer_list<Slot> slots, std::string_view format,
                          Cause cause = Cause::None) {
  return detail::make(name, slots, false, format, cause);
}
// A variant that shows its one payload's display unchanged.
constexpr VariantRow transparent(std::string_view name, Slot payload, Cause cause = Cause::InnersCause) {
  return detail::make(name, {payload}, true, "{}", cause);
}
// A variant of a debug-only table.
constexpr VariantRow tag(std::string_view name, std::initializer_list<Slot> slots = {}) {
  return detail::make(name, slots, false, {}, Cause::None);
}
}  // namespace row

// Walks a display format: `literal(text)` for each run of plain text, `placeholder(slot, debug)`
// for each placeholder. Returns what is wrong with the format, or an empty text.
template <class Literal, class Placeholder>
constexpr std::string_view walk_format(std::string_view f, Literal&& literal, Placeholder&& placeholder) {
  std::size_t next = 0;
  bool sequential = false, numbered = false;
  std::size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (c == '{' || c == '}') {
      if (i + 1 < f.size() && f[i + 1] == c) {
        literal(f.substr(i, 1));
        i += 2;
        continue;
      }
      if (c == '}') return "a lone '}' in the format";
      const std::size_t close = f.find('}', i);
      if (close == std::string_view::npos) return "an unclosed placeholder in the format";
      std::string_view inside = f.substr(i + 1, close - i - 1);
      bool debug = false;
      if (inside.ends_with(":?")) {
        debug = true;
        inside.remove_suffix(2);
      }
      std::size_t index = 0;
      if (inside.empty()) {
        index = next++;
        sequential = true;
      } else {
        for (const char d : inside) {
          if (d < '0' || d > '9') return "a placeholder that is neither {}, {:?}, {N} nor {N:?}";
          index = index * 10 + static_cast<std::size_t>(d - '0');
        }
        numbered = true;
      }
      if (sequential && numbered) return "a format mixing {} and {N} placeholders";
      placeholder(index, debug);
      i = close + 1;
    } else {
      std::size_t j = f.find_first_of("{}", i);
      if (j == std::string_view::npos) j = f.size();
      literal(f.substr(i, j - i));
      i = j;
    }
  }
  return {};
}

// What is wrong with one row of a table (of a table with or without display), or an empty text.
constexpr std::string_view check_row(const VariantRow& r, bool has_display) {
  if (r.name.empty()) return "a variant without a name";
  if (r.slot_count > kMaxSlots) return "more payload slots than a row holds";
  std::size_t errors = 0, named = 0;
  for (const Slot& s : r.payload()) {
    if (s.kind == SlotKind::Error) ++errors;
    if (!s.field.empty()) ++named;
    if (s.type.empty()) return "a payload slot without a type";
  }
  if (named != 0 && named != r.slot_count) return "a variant mixing named and unnamed payload values";
  if (!has_display) {
    if (!r.format.empty() || r.transparent || r.cause != Cause::None)
      return "a debug-only variant with a display or a cause";
    return {};
  }
  if (r.cause != Cause::None && errors != 1) return "a cause without exactly one error payload";
  if (r.transparent) {
    if (r.slot_count != 1) return "a transparent variant without exactly one payload value";
    const SlotKind k = r.slots[0].kind;
    if (k != SlotKind::Error && k != SlotKind::Text) return "a transparent variant over a value without display";
    if (r.cause == Cause::Inner) return "a transparent variant whose cause is its payload";
    return {};
  }
  if (r.format.empty()) return "a variant without display text";
  std::string_view bad;
  const std::string_view problem = walk_format(
      r.format, [](std::string_view) {},
      [&](std::size_t index, bool debug) {
        if (!bad.empty()) return;
        if (index >= r.slot_count) bad = "a placeholder beyond the payload";
        else if (!debug && (r.slots[index].kind == SlotKind::DebugOnly || r.slots[index].kind == SlotKind::List))
          bad = "a display placeholder for a value shown only in debug form";
      });
  return problem.empty() ? bad : problem;
}

// What is wrong with a table (its rows, and that variant names are unique), or an empty text.
constexpr std::string_view check_table(const ErrorTable& t) {
  if (t.name.empty() || t.rows.empty()) return "a table without name or rows";
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const std::string_view p = check_row(t.rows[i], t.has_display);
    if (!p.empty()) return p;
    for (std::size_t j = 0; j < i; ++j)
      if (t.rows[j].name == t.rows[i].name) return "a variant name used twice";
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Values

class Error;

// One payload value.
class Value {
 public:
  enum class Kind : std::uint8_t { Text, Number, Shown, DebugOnly, Error, List, Tuple };

  Value(std::string text);  // NOLINT: a text converts implicitly
  Value(const char* text) : Value(std::string(text)) {}  // NOLINT
  Value(std::string_view text) : Value(std::string(text)) {}  // NOLINT
  Value(Error error);  // NOLINT

  static Value number(std::uint64_t n);
  static Value shown(std::string display, std::string debug);
  static Value debug_only(std::string debug);
  static Value list(std::vector<Value> items);
  static Value tuple(std::vector<Value> items);
  // An optional value printed as Some(<debug>) or None.
  static Value some(const Value& v);
  static Value none();

  Kind kind() const { return kind_; }
  const Error* error() const { return error_.get(); }  // the error of a Kind::Error value
  void write_display(std::string& out) const;
  void write_debug(std::string& out) const;
  std::string display() const;
  std::string debug() const;

 private:
  Value() = default;
  Kind kind_ = Kind::Text;
  std::string first_;   // Text: the text; Number: digits; Shown: display; DebugOnly: debug
  std::string second_;  // Shown: debug
  std::shared_ptr<const Error> error_;
  std::vector<Value> items_;
};

// A value of a table's type, or an error from outside the tables.
class Error {
 public:
  // A value of `table`'s variant `variant` with its payload values in slot order. Throws
  // std::invalid_argument when the variant is unknown or the values do not fit its slots.
  static Error make(const ErrorTable& table, std::string_view variant, std::vector<Value> values = {});
  // An error of another type, held as its display text, its debug form and its cause.
  static Error outside(std::string type, std::string display, std::string debug,
                       std::optional<Error> cause = std::nullopt);
  // The same from any value that has display() and debug() (and optionally source(), giving
  // the cause's text as an optional text).
  template <class E>
    requires requires(const E& e) {
      { e.display() } -> std::convertible_to<std::string>;
      { e.debug() } -> std::convertible_to<std::string>;
    }
  static Error outside(std::string type, const E& e) {
    std::optional<Error> cause;
    if constexpr (requires { { e.source() } -> std::convertible_to<std::optional<std::string>>; }) {
      if (std::optional<std::string> s = e.source()) cause = text_cause(std::move(*s));
    }
    return outside(std::move(type), e.display(), e.debug(), std::move(cause));
  }

  const ErrorTable* table() const { return table_; }          // null for an outside error
  std::string_view type_name() const;                          // the table's or the outside type's name
  std::size_t variant() const { return variant_; }
  std::string_view variant_name() const;                       // empty for an outside error
  const std::vector<Value>& values() const { return values_; }

  void write_display(std::string& out) const;
  void write_debug(std::string& out) const;
  std::string display() const;
  std::string debug() const;
  // The cause by the row's Cause column; null when there is none.
  const Error* cause() const;

 private:
  Error() = default;
  static Error text_cause(std::string text);
  const VariantRow& row() const { return table_->rows[variant_]; }
  const Error* payload_error() const;

  const ErrorTable* table_ = nullptr;
  std::uint16_t variant_ = 0;
  std::vector<Value> values_;
  // Outside errors only.
  std::string outside_type_, outside_display_, outside_debug_;
  std::shared_ptr<const Error> outside_cause_;
};

}  // namespace quillmesh_conductor_api::errors
