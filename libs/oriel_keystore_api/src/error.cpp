/*
 * Defines the keystore error value: an I/O-style kind plus an ordered list of named properties,
 * where "os" holds an error number and "error" holds text that could not be classified. Building
 * an error from text runs classify, which tries a kind name, then an errno name (stored as "os"),
 * and otherwise keeps the text under "error"; kind_text reverses this for the wire. write emits a
 * map whose "error" entry is kind_text() followed by the other properties, and read rebuilds the
 * properties and classifies the "error" string again. io_error turns a platform error number into
 * such an error carrying the system message.
 */
#include "oriel_keystore_api/error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace oriel_keystore_api {
namespace {

// The order must follow OrielErrorKind's numbering, because kind_name indexes this array by the
// enum value; "Other" must stay last, because classify skips the final entry.
constexpr std::array<std::string_view, 18> kKindNames = {
    "NotFound",      "PermissionDenied", "ConnectionRefused", "ConnectionReset", "ConnectionAborted",
    "NotConnected",  "AddrInUse",        "AddrNotAvailable",  "BrokenPipe",      "AlreadyExists",
    "WouldBlock",    "InvalidInput",     "InvalidData",       "TimedOut",        "WriteZero",
    "Interrupted",   "UnexpectedEof",    "Other",
};

struct ErrnoName {
  int number;
  std::string_view name;
};

// The error-number names the keystore protocol knows, with this platform's numbers, so that a
// number always turns into the name the platform gives it.
#define QM_ERRNO(n) ErrnoName{n, #n}
// Each name is the identifier's own spelling and each number is this platform's value. Where two
// listed names share a number, errno_name returns the one listed first.
constexpr ErrnoName kErrnoNames[] = {
    QM_ERRNO(EPERM),        QM_ERRNO(ENOENT),          QM_ERRNO(ESRCH),         QM_ERRNO(EINTR),
    QM_ERRNO(EIO),          QM_ERRNO(ENXIO),           QM_ERRNO(E2BIG),         QM_ERRNO(ENOEXEC),
    QM_ERRNO(EBADF),        QM_ERRNO(ECHILD),          QM_ERRNO(ENOMEM),        QM_ERRNO(EFAULT),
    QM_ERRNO(EBUSY),        QM_ERRNO(EEXIST),          QM_ERRNO(EXDEV),         QM_ERRNO(ENODEV),
    QM_ERRNO(ENOTDIR),      QM_ERRNO(EISDIR),          QM_ERRNO(EINVAL),        QM_ERRNO(ENFILE),
    QM_ERRNO(EMFILE),       QM_ERRNO(ENOTTY),          QM_ERRNO(ETXTBSY),       QM_ERRNO(EFBIG),
    QM_ERRNO(ENOSPC),       QM_ERRNO(ESPIPE),          QM_ERRNO(EROFS),         QM_ERRNO(EMLINK),
    QM_ERRNO(EPIPE),        QM_ERRNO(EDOM),            QM_ERRNO(ERANGE),        QM_ERRNO(EDEADLK),
    QM_ERRNO(ENAMETOOLONG), QM_ERRNO(ENOLCK),          QM_ERRNO(ENOSYS),        QM_ERRNO(ENOTEMPTY),
    QM_ERRNO(ELOOP),        QM_ERRNO(EWOULDBLOCK),     QM_ERRNO(ENOMSG),        QM_ERRNO(EIDRM),
    QM_ERRNO(ENOSTR),       QM_ERRNO(ENODATA),         QM_ERRNO(ETIME),         QM_ERRNO(ENOSR),
    QM_ERRNO(ENOLINK),      QM_ERRNO(EPROTO),          QM_ERRNO(EBADMSG),       QM_ERRNO(EOVERFLOW),
    QM_ERRNO(EILSEQ),       QM_ERRNO(ENOTSOCK),        QM_ERRNO(EDESTADDRREQ),  QM_ERRNO(EMSGSIZE),
    QM_ERRNO(EPROTOTYPE),   QM_ERRNO(ENOPROTOOPT),     QM_ERRNO(EPROTONOSUPPORT), QM_ERRNO(EOPNOTSUPP),
    QM_ERRNO(EAFNOSUPPORT), QM_ERRNO(EADDRINUSE),      QM_ERRNO(EADDRNOTAVAIL), QM_ERRNO(ENETDOWN),
    QM_ERRNO(ENETUNREACH),  QM_ERRNO(ENETRESET),       QM_ERRNO(ECONNABORTED),  QM_ERRNO(ECONNRESET),
    QM_ERRNO(ENOBUFS),      QM_ERRNO(EISCONN),         QM_ERRNO(ENOTCONN),      QM_ERRNO(ETIMEDOUT),
    QM_ERRNO(ECONNREFUSED), QM_ERRNO(EHOSTUNREACH),    QM_ERRNO(EALREADY),      QM_ERRNO(EINPROGRESS),
};
#undef QM_ERRNO
static_assert(std::size(kErrnoNames) == 72);

// Peers write 13 as "EPERM" whatever the platform calls it; the name is kept so that they read
// back what they expect.
constexpr std::int64_t kPermQuirk = 13;

// Gives null both for a missing property and for one whose value is not a string.
const std::string* as_text(const OrielErrorValue* v) { return v ? std::get_if<std::string>(v) : nullptr; }

}  // namespace

std::string_view kind_name(OrielErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<std::string_view> errno_name(std::int64_t number) {
  // Checked before the table, so 13 always yields "EPERM" even when this platform's table gives 13
  // another name.
  if (number == kPermQuirk) return "EPERM";
  for (const auto& e : kErrnoNames) {
    if (e.number == number) return e.name;
  }
  return std::nullopt;
}

std::optional<int> errno_number(std::string_view name) {
  for (const auto& e : kErrnoNames) {
    if (e.name == name) return e.number;
  }
  return std::nullopt;
}

OrielError::OrielError(std::string_view text) { classify(text); }

OrielError::OrielError(std::string_view text, std::string message) {
  classify(text);
  set("message", std::move(message));
}

void OrielError::classify(std::string_view text) {
  // The bound i + 1 stops before "Other", so that text falls through to the errno and literal
  // checks below.
  for (std::size_t i = 0; i + 1 < kKindNames.size(); ++i) {
    if (kKindNames[i] == text) {
      kind_ = static_cast<OrielErrorKind>(i);
      return;
    }
  }
  kind_ = OrielErrorKind::Other;
  // An errno name such as "ENOENT" becomes kind Other plus "os" set to this platform's number, and
  // kind_text later turns it back into the name.
  if (const auto n = errno_number(text)) {
    set("os", std::int64_t{*n});
    return;
  }
  // "Other" and "EOTHER" leave kind Other with no extra property; kind_text produces them again
  // from that state.
  if (text == "Other" || text == "EOTHER") return;
  // Unrecognised text is kept verbatim so that kind_text can return it unchanged.
  props_.emplace_back("error", std::string(text));
}

std::string OrielError::kind_text() const {
  // An integer "os" outranks the kind. It yields its errno name if known, otherwise the stored
  // "error" text, otherwise "EOTHER".
  const OrielErrorValue* os = get("os");
  if (os && std::holds_alternative<std::int64_t>(*os)) {
    if (const auto name = errno_name(std::get<std::int64_t>(*os))) return std::string(*name);
    if (const auto* t = as_text(get("error"))) return *t;
    return "EOTHER";
  }
  // For example, kind NotFound with no "os" gives "NotFound"; kind Other gives the "error" text,
  // or "Other" when there is none.
  if (kind_ != OrielErrorKind::Other) return std::string(kind_name(kind_));
  if (const auto* t = as_text(get("error"))) return *t;
  return "Other";
}

std::optional<std::string> OrielError::message() const {
  if (const auto* t = as_text(get("message"))) return *t;
  return std::nullopt;
}

std::optional<std::int64_t> OrielError::os() const {
  const OrielErrorValue* os = get("os");
  if (os && std::holds_alternative<std::int64_t>(*os)) return std::get<std::int64_t>(*os);
  return std::nullopt;
}

const OrielErrorValue* OrielError::get(std::string_view name) const {
  for (const auto& [k, v] : props_) {
    if (k == name) return &v;
  }
  return nullptr;
}

void OrielError::set(std::string_view name, OrielErrorValue value) {
  for (auto& [k, v] : props_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  props_.emplace_back(std::string(name), std::move(value));
}

bool operator==(const OrielError& a, const OrielError& b) {
  // The comparison ignores order: the sizes must match, and each of a's keys must be found in b
  // with an equal value. Duplicate keys within a list would defeat this.
  if (a.kind_ != b.kind_ || a.props_.size() != b.props_.size()) return false;
  for (const auto& [k, v] : a.props_) {
    const OrielErrorValue* other = b.get(k);
    if (!other || *other != v) return false;
  }
  return true;
}

void OrielError::write(sb::Writer& w) const {
  // "error" and "os" are never written under their own names; their content is folded into the
  // single leading "error" entry through kind_text, which is why the count starts at 1.
  auto shown = [](const std::string& k) { return k != "error" && k != "os"; };
  std::uint32_t n = 1;
  for (const auto& p : props_) n += shown(p.first) ? 1 : 0;
  w.map(n);
  w.str("error");
  w.str(kind_text());
  for (const auto& [k, v] : props_) {
    if (!shown(k)) continue;
    w.str(k);
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::monostate>) w.nil();
          else if constexpr (std::is_same_v<X, bool>) w.boolean(x);
          else if constexpr (std::is_same_v<X, std::int64_t>) w.sint(x);
          else if constexpr (std::is_same_v<X, std::uint64_t>) w.uint(x);
          else if constexpr (std::is_same_v<X, double>) w.f64(x);
          else w.str(x);
        },
        v);
  }
}

std::string OrielError::display() const {
  sb::Writer w;
  write(w);
  // The text is the JSON rendering of the written map, for example
  // {"error":"NotFound","message":"early eof"}.
  return sb::msgpack_to_json(w.bytes());
}

OrielError OrielError::read(const sb::Value& v) {
  if (v.kind != sb::Kind::Map) sb::reject_type(v, "a map");
  std::vector<Property> props;
  props.reserve(v.map_size());
  for (std::size_t i = 0; i < v.map_size(); ++i) {
    std::string key(sb::item_to_text(v.key(i)));
    const sb::Value& x = v.val(i);
    OrielErrorValue value;
    // Unsigned, signed and float kinds widen to uint64, int64 and double. Sequences, maps and
    // other kinds are rejected.
    switch (x.kind) {
      case sb::Kind::Unit: break;
      case sb::Kind::Bool: value = x.b; break;
      case sb::Kind::U8: case sb::Kind::U16: case sb::Kind::U32: case sb::Kind::U64: value = x.u; break;
      case sb::Kind::I8: case sb::Kind::I16: case sb::Kind::I32: case sb::Kind::I64: value = x.i; break;
      case sb::Kind::F32: case sb::Kind::F64: value = x.f; break;
      case sb::Kind::Str: value = std::string(x.chars()); break;
      default: sb::reject_type(x, "any valid JSON primitive (arrays / objects not yet supported)");
    }
    // A repeated key keeps its first place and takes the later value.
    bool seen = false;
    for (auto& p : props) {
      if (p.first == key) {
        p.second = std::move(value);
        seen = true;
        break;
      }
    }
    if (!seen) props.emplace_back(std::move(key), std::move(value));
  }
  std::size_t at = 0;
  while (at < props.size() && props[at].first != "error") ++at;
  if (at == props.size()) sb::err::custom("required 'error' field");
  OrielErrorValue text = std::move(props[at].second);
  // The last entry takes the place of "error", as the peers' property lists do.
  props[at] = std::move(props.back());
  props.pop_back();
  // The type is checked only after removal, so a numeric or boolean "error" is found and then
  // rejected.
  if (!std::holds_alternative<std::string>(text)) sb::err::custom("required 'error' field is a str");
  OrielError e;
  e.props_ = std::move(props);
  // classify derives the kind again from the text. Its set call replaces any "os" read from the
  // map, so "ENOENT" with a numeric "os" ends with this platform's number.
  e.classify(std::get<std::string>(text));
  return e;
}

namespace {

struct ErrnoKind {
  int number;
  OrielErrorKind kind;
};
// The I/O kinds that operating-system errors belong to.
constexpr ErrnoKind kErrnoKinds[] = {
    {ENOENT, OrielErrorKind::NotFound},           {EACCES, OrielErrorKind::PermissionDenied},
    {EPERM, OrielErrorKind::PermissionDenied},    {ECONNREFUSED, OrielErrorKind::ConnectionRefused},
    {ECONNRESET, OrielErrorKind::ConnectionReset}, {ECONNABORTED, OrielErrorKind::ConnectionAborted},
    {ENOTCONN, OrielErrorKind::NotConnected},     {EADDRINUSE, OrielErrorKind::AddrInUse},
    {EADDRNOTAVAIL, OrielErrorKind::AddrNotAvailable}, {EPIPE, OrielErrorKind::BrokenPipe},
    {EEXIST, OrielErrorKind::AlreadyExists},      {EAGAIN, OrielErrorKind::WouldBlock},
    {EINVAL, OrielErrorKind::InvalidInput},       {ETIMEDOUT, OrielErrorKind::TimedOut},
    {EINTR, OrielErrorKind::Interrupted},
};

}  // namespace

std::string os_error_text(int os_error) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(os_error, buf, sizeof buf);
  // The result has the form "<system text> (os error N)".
  return std::string(text) + " (os error " + std::to_string(os_error) + ")";
}

OrielError io_error(int os_error) {
  OrielErrorKind kind = OrielErrorKind::Other;
  for (const auto& e : kErrnoKinds) {
    if (e.number == os_error) {
      kind = e.kind;
      break;
    }
  }
  // The constructor classifies the kind name again, so the error carries the matched kind and a
  // "message" holding the system text. The number itself is not stored as "os"; it survives only
  // inside that text.
  return OrielError(kind_name(kind), os_error_text(os_error));
}

// The kind name "UnexpectedEof" is classified like any other, so the result has kind UnexpectedEof
// and message "early eof".
OrielError unexpected_eof() { return OrielError("UnexpectedEof", "early eof"); }

}  // namespace oriel_keystore_api
