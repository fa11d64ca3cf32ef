/*
 * Builds and prints the values and errors that the error tables describe. A Value is a tagged kind
 * that can write a display form and a debug form. An Error either points at a table row with
 * payload values checked against that row's slots, or carries ready-made type, display and debug
 * texts and an optional cause from outside the tables. Error::make finds the row by name, checks
 * the count and kind of each value and throws std::invalid_argument on any mismatch. Printing and
 * cause lookup then follow the row's format, shape and cause rule.
 */
#include "quillmesh_conductor_api/error_table.hpp"

#include <stdexcept>

#include "quillmesh_serialized_bytes/text.hpp"

namespace quillmesh_conductor_api::errors {

namespace {

// Writes each item's debug form with ", " between items, leaving the brackets to the caller; for
// example, numbers 1 and 2 give "1, 2".
void join_debug(std::string& out, const std::vector<Value>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    items[i].write_debug(out);
  }
}

// Whether a value may fill a slot. An error slot needs the exact type name, so an error from
// another table is refused even when its text would read the same.
bool fits(const Slot& s, const Value& v) {
  switch (s.kind) {
    case SlotKind::Text: return v.kind() == Value::Kind::Text;
    case SlotKind::Number: return v.kind() == Value::Kind::Number;
    case SlotKind::Shown: return v.kind() == Value::Kind::Shown;
    case SlotKind::DebugOnly: return true;  // only its debug form is ever used
    case SlotKind::Error: return v.kind() == Value::Kind::Error && v.error()->type_name() == s.type;
    case SlotKind::List: return v.kind() == Value::Kind::List;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value

Value::Value(std::string text) : kind_(Kind::Text), first_(std::move(text)) {}

// Held through a shared pointer to const, so copies of the value share one immutable error.
Value::Value(Error error) : kind_(Kind::Error), error_(std::make_shared<const Error>(std::move(error))) {}

// Stored as decimal text, so 300 becomes "300" in both the display and the debug form.
Value Value::number(std::uint64_t n) {
  Value v;
  v.kind_ = Kind::Number;
  v.first_ = std::to_string(n);
  return v;
}

Value Value::shown(std::string display, std::string debug) {
  Value v;
  v.kind_ = Kind::Shown;
  v.first_ = std::move(display);
  v.second_ = std::move(debug);
  return v;
}

Value Value::debug_only(std::string debug) {
  Value v;
  v.kind_ = Kind::DebugOnly;
  v.first_ = std::move(debug);
  return v;
}

Value Value::list(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::List;
  v.items_ = std::move(items);
  return v;
}

Value Value::tuple(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Tuple;
  v.items_ = std::move(items);
  return v;
}

// Both give debug-only values; for example, some() of number 8888 gives Some(8888). Such a value
// fits only debug-only slots.
Value Value::some(const Value& inner) { return debug_only("Some(" + inner.debug() + ")"); }
Value Value::none() { return debug_only("None"); }

void Value::write_display(std::string& out) const {
  switch (kind_) {
    case Kind::Text:
    case Kind::Number:
    case Kind::Shown: out += first_; return;
    case Kind::Error: error_->write_display(out); return;
    // No display of their own; the table checks keep formats from asking for one.
    case Kind::DebugOnly:
    case Kind::List:
    case Kind::Tuple: write_debug(out); return;
  }
}

void Value::write_debug(std::string& out) const {
  switch (kind_) {
    case Kind::Text: quillmesh_serialized_bytes::debug_str(out, first_); return;
    case Kind::Number:
    case Kind::DebugOnly: out += first_; return;
    case Kind::Shown: out += second_; return;
    case Kind::Error: error_->write_debug(out); return;
    case Kind::List:
      out += '[';
      join_debug(out, items_);
      out += ']';
      return;
    case Kind::Tuple:
      out += '(';
      join_debug(out, items_);
      out += ')';
      return;
  }
}

std::string Value::display() const {
  std::string s;
  write_display(s);
  return s;
}

std::string Value::debug() const {
  std::string s;
  write_debug(s);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Error

Error Error::make(const ErrorTable& table, std::string_view variant, std::vector<Value> values) {
  // index_of reports a missing name as rows.size(), which is tested before any row is read.
  const std::size_t index = table.index_of(variant);
  const std::string name = std::string(table.name) + "::" + std::string(variant);
  if (index == table.rows.size()) throw std::invalid_argument(name + ": no such variant");
  const VariantRow& r = table.rows[index];
  // The count and kind checks run before the error exists, so every error built here matches its
  // row's slots.
  if (values.size() != r.slot_count)
    throw std::invalid_argument(name + " takes " + std::to_string(r.slot_count) + " payload values, got " +
                                std::to_string(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!fits(r.slots[i], values[i]))
      throw std::invalid_argument(name + ": payload value " + std::to_string(i) + " is not a " +
                                  std::string(r.slots[i].type));
  }
  Error e;
  e.table_ = &table;
  e.variant_ = static_cast<std::uint16_t>(index);
  e.values_ = std::move(values);
  return e;
}

Error Error::outside(std::string type, std::string display, std::string debug, std::optional<Error> cause) {
  Error e;
  e.outside_type_ = std::move(type);
  e.outside_display_ = std::move(display);
  e.outside_debug_ = std::move(debug);
  if (cause) e.outside_cause_ = std::make_shared<const Error>(std::move(*cause));
  return e;
}

Error Error::text_cause(std::string text) {
  std::string debug = quillmesh_serialized_bytes::debug_str(text);
  return outside("text", std::move(text), std::move(debug));
}

// An outside error has no table, so it reports the type given to outside() and an empty variant
// name.
std::string_view Error::type_name() const { return table_ ? table_->name : std::string_view(outside_type_); }

std::string_view Error::variant_name() const { return table_ ? row().name : std::string_view(); }

void Error::write_display(std::string& out) const {
  if (!table_) {
    out += outside_display_;
    return;
  }
  const VariantRow& r = row();
  // A transparent row prints its single value's display, for example a wrapped TimestampError's
  // own text.
  if (r.transparent) {
    values_[0].write_display(out);
    return;
  }
  // Tables without display text fall back to the debug form.
  if (!table_->has_display) {
    write_debug(out);
    return;
  }
  walk_format(
      r.format, [&](std::string_view text) { out += text; },
      [&](std::size_t i, bool debug) {
        if (debug) values_[i].write_debug(out);
        else values_[i].write_display(out);
      });
}

void Error::write_debug(std::string& out) const {
  if (!table_) {
    out += outside_debug_;
    return;
  }
  const VariantRow& r = row();
  out += r.name;
  // A unit row writes only its name; a tuple row writes Name(v0, v1); a fields row writes Name {
  // label: v0, ... } using each slot's field label.
  switch (r.shape) {
    case Shape::Unit: return;
    case Shape::Tuple:
      out += '(';
      join_debug(out, values_);
      out += ')';
      return;
    case Shape::Fields:
      out += " { ";
      for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i != 0) out += ", ";
        out += r.slots[i].field;
        out += ": ";
        values_[i].write_debug(out);
      }
      out += " }";
      return;
  }
}

std::string Error::display() const {
  std::string s;
  write_display(s);
  return s;
}

std::string Error::debug() const {
  std::string s;
  write_debug(s);
  return s;
}

// Returns the error of the first error-kind slot, or null when the row has no error slot.
const Error* Error::payload_error() const {
  const VariantRow& r = row();
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (r.slots[i].kind == SlotKind::Error) return values_[i].error();
  return nullptr;
}

// Outside errors return the cause given at construction. Table errors follow their row's rule,
// where InnersCause passes over the payload error and returns that error's own cause.
const Error* Error::cause() const {
  if (!table_) return outside_cause_.get();
  switch (row().cause) {
    case Cause::None: return nullptr;
    case Cause::Inner: return payload_error();
    case Cause::InnersCause: {
      const Error* inner = payload_error();
      return inner ? inner->cause() : nullptr;
    }
  }
  return nullptr;
}

}  // namespace quillmesh_conductor_api::errors
