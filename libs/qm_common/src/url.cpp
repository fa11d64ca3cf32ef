// The URL standard's basic parser without a base URL, as a state machine over
// the input bytes. Bytes above 0x7F are always percent-encoded where they are
// kept, so the state machine can work on bytes rather than code points.

#include "qm_common/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "qm_common/utf8.hpp"

namespace qm::url {
namespace {

// This value is outside the 0 to 255 byte range, so the state machine can read it as an
// end-of-input symbol.
constexpr int kEof = -1;

// Parse failure texts.
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";
constexpr std::string_view kNoBase = "relative URL without a base";

struct SchemePort {
  std::string_view scheme;
  std::optional<std::uint16_t> port;
};
// special_scheme and default_port both read this table. file is special but has no default port.
constexpr std::array<SchemePort, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool special_scheme(std::string_view s) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](const SchemePort& e) { return e.scheme == s; });
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets of the standard, each a superset of the one before.
bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// The range '[' to '^' covers '[', '\\', ']' and '^'.
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// The upper-case table is indexed by the high and the low nibble, so a space (0x20) becomes "%20".
void percent_encode_into(std::string& out, unsigned char c, bool (*set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (set(c)) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

std::string percent_encode(std::string_view s, bool (*set)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) percent_encode_into(out, static_cast<unsigned char>(c), set);
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Domains reject everything an opaque host rejects, plus all C0 controls, '%' and DEL.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Empty parts are kept: "a..b" gives "a", "", "b", and "" gives one empty part. The result is
// never empty, so back() is safe on it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// --- IPv4 -----------------------------------------------------------------

// nullopt: not a number. Values are capped just above 2^32 so they never overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x10" reads as hex 16, "010" as octal 8, and "0" alone as decimal. A bare "0x" leaves nothing
  // to read and yields 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  // v stays at or below 2^33, so v*16+15 cannot overflow. A capped value is still above every
  // limit parse_ipv4 checks.
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 33);
  for (char ch : s) {
    int d;
    if (radix == 16 && is_hex(ch)) d = hex_value(ch);
    else if (radix == 10 && is_digit(ch)) d = ch - '0';
    else if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
    else return std::nullopt;
    v = std::min(v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), kCap);
  }
  return v;
}

bool ends_in_a_number(std::string_view s) {
  // One trailing dot is ignored, so "1.2.3.4." tests "4". For ".", the last part left is empty and
  // is not a number.
  auto parts = split(s, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Every all-digit part counts, even when it is not valid octal. For "1.09" the host is then
  // rejected as an invalid IPv4 address rather than taken as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the other parts leave: with n parts its limit is 256^(5-n).
  // For "1.2.3" the last number may reach 65535.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::string serialise_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// --- IPv6 -----------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view s) {
  Ipv6 addr{};
  // piece is the index of the next 16-bit piece to fill. compress is the piece index where "::"
  // stood, or -1 if none has been read.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  // A leading ':' must be a "::". For "::1", compress becomes 1 and the 1 is stored at piece 1
  // before it is moved to the end.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" is rejected.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits make a piece. A fifth digit is neither '.', ':' nor the end, so it
    // fails below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A '.' means a dotted IPv4 tail. The hex digits just read are rewound and read again as
    // decimal. The tail fills two pieces, so it may start no later than piece 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          // A leading zero followed by another digit is rejected, so "01" fails.
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        addr[piece] = static_cast<std::uint16_t>(addr[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      // The tail already stored its pieces, so value is not stored.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing ':' fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    addr[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The pieces written after compress are swapped to the end, last first, and the zeros move into
  // the gap. For "1::2", the 2 moves from piece 2 to piece 7.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(addr[piece], addr[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return addr;
}

std::string serialise_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) { best = j - i; compress = i; }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // This skips the rest of the zero run after "::".
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 the "::" supplies both colons. Elsewhere the piece before has already written
      // one.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // Pieces are lower-case hex without leading zeros, so 0x00ab becomes "ab".
    do { piece.insert(piece.begin(), kHex[v & 0xF]); v >>= 4; } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- hosts ----------------------------------------------------------------

using Host = std::pair<HostKind, std::string>;

Result<Host, UrlError> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    // The address is stored compressed and in brackets, so "[0:0::1]" becomes "[::1]".
    if (input.back() != ']' || input.size() < 2) return Err(UrlError{std::string(kInvalidIpv6)});
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return Err(UrlError{std::string(kInvalidIpv6)});
    return Host{HostKind::Ipv6, serialise_ipv6(*a)};
  }
  // A non-special scheme gets an opaque host, where only controls and non-ASCII bytes are encoded.
  // An empty host is allowed here.
  if (not_special) {
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c))) return Err(UrlError{std::string(kInvalidDomainChar)});
    if (input.empty()) return Host{HostKind::Empty, ""};
    return Host{HostKind::Opaque, percent_encode(input, c0_control_set)};
  }
  // Special hosts are percent-decoded before the checks, so "%41.com" becomes "a.com".
  std::string domain = percent_decode(input);
  // Without an international domain name mapping only ASCII domains are taken;
  // for them the mapping is lower-casing.
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return Err(UrlError{std::string(kInvalidIdn)});
    c = lower(c);
  }
  // A host that is empty after decoding is rejected.
  if (domain.empty()) return Err(UrlError{std::string(kInvalidIdn)});
  for (char c : domain)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return Err(UrlError{std::string(kInvalidDomainChar)});
  if (ends_in_a_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return Err(UrlError{std::string(kInvalidIpv4)});
    return Host{HostKind::Ipv4, serialise_ipv4(*v4)};
  }
  return Host{HostKind::Domain, std::move(domain)};
}

// '|' is accepted as well. The Path state rewrites it to ':' for a file URL's first segment.
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The encoded dots are listed in both cases here, while double_dot lower-cases its input first.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  std::string l(s);
  for (char& c : l) c = lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string preprocess(std::string_view in) {
  auto strip = [](unsigned char c) { return c <= 0x20; };
  while (!in.empty() && strip(static_cast<unsigned char>(in.front()))) in.remove_prefix(1);
  while (!in.empty() && strip(static_cast<unsigned char>(in.back()))) in.remove_suffix(1);
  std::string out;
  out.reserve(in.size());
  for (char c : in)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

// Runs the state machine over s_ and fills url_. Each step reads the byte at p, or kEof at p == n,
// and p then moves up by one. A state that wants the same byte seen again by its next state first
// steps p back.
class Parser {
 public:
  explicit Parser(std::string input) : s_(std::move(input)) {}

  Result<Url, UrlError> run() {
    enum class State {
      SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
      Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
    };
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::ptrdiff_t p = 0;
    const auto n = static_cast<std::ptrdiff_t>(s_.size());
    auto fail = [](std::string_view why) { return Result<Url, UrlError>(Err(UrlError{std::string(why)})); };
    // This looks at the byte after the current one.
    auto remaining_starts_with = [&](char ch) { return p + 1 < n && s_[static_cast<std::size_t>(p + 1)] == ch; };

    for (;;) {
      const int c = p < n ? static_cast<unsigned char>(s_[static_cast<std::size_t>(p)]) : kEof;
      // special is recomputed on each step because the scheme is only known partway through.
      const bool special = special_scheme(url_.scheme_);
      switch (state) {
        // There is no base URL, so input that does not open with a letter fails.
        case State::SchemeStart:
          if (is_alpha(c)) {
            buffer.push_back(lower(static_cast<char>(c)));
            state = State::Scheme;
          } else {
            return fail(kNoBase);
          }
          break;

        case State::Scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(lower(static_cast<char>(c)));
          } else if (c == ':') {
            url_.scheme_ = std::move(buffer);
            buffer.clear();
            if (url_.scheme_ == "file") {
              state = State::File;
            } else if (special_scheme(url_.scheme_)) {
              state = State::SpecialAuthoritySlashes;
            } else if (remaining_starts_with('/')) {
              state = State::PathOrAuthority;
              ++p;
            } else {
              // For example "mailto:a@b" keeps "a@b" as an opaque path.
              url_.opaque_path_ = true;
              state = State::OpaquePath;
            }
          } else {
            // Reaching the end or an invalid byte before ':' fails, so "foo" alone has no scheme.
            return fail(kNoBase);
          }
          break;

        case State::SpecialAuthoritySlashes:
          if (c == '/' && remaining_starts_with('/')) {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::SpecialAuthorityIgnoreSlashes;
            --p;
          }
          break;

        // Any number of slashes and backslashes is skipped before the authority.
        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::Authority:
          if (c == '@') {
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              // Only the first ':' over all flushes splits the username from the password. Later
              // colons are encoded as "%3A" into the password.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              percent_encode_into(password_token_seen ? url_.password_ : url_.username_,
                                  static_cast<unsigned char>(b), userinfo_set);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
            p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Host:
          // A ':' inside brackets belongs to an IPv6 address, not the port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail(kEmptyHost);
            auto host = parse_host(buffer, !special);
            if (!host) return Err(std::move(host).error());
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            --p;
            if (special && buffer.empty()) return fail(kEmptyHost);
            auto host = parse_host(buffer, !special);
            if (!host) return Err(std::move(host).error());
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Port:
          if (is_digit(c)) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                // The check runs after each digit, so port never exceeds 655359 and cannot
                // overflow.
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                if (port > 65535) return fail(kInvalidPort);
              }
              auto dflt = default_port(url_.scheme_);
              if (dflt && *dflt == port) url_.port_.reset();
              else url_.port_ = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p;
          } else {
            return fail(kInvalidPort);
          }
          break;

        case State::File:
          // A file URL always gets an empty host first, and FileHost may replace it.
          url_.host_ = Host{HostKind::Empty, ""};
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (windows_drive_letter(buffer)) {
              // The drive letter is the first path segment, not a host.
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host_ = Host{HostKind::Empty, ""};
              state = State::PathStart;
            } else {
              auto host = parse_host(buffer, false);
              if (!host) return Err(std::move(host).error());
              if (host->second == "localhost") *host = Host{HostKind::Empty, ""};
              url_.host_ = std::move(*host);
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::PathStart:
          // After a special authority, one leading '/' or '\\' is consumed. Any other byte is
          // looked at again as path.
          if (special) {
            state = State::Path;
            if (c != '/' && c != '\\') --p;
          } else if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p;
          }
          break;

        case State::Path:
          // A segment ends at a separator, '?', '#' or the end of input. Dot segments are matched
          // after encoding, so "%2e" counts as a dot.
          if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special && c == '\\');
            if (double_dot(buffer)) {
              shorten_path();
              // A ".." at the end adds an empty segment, so "/a/b/.." becomes "/a/" while
              // "/a/b/../c" becomes "/a/c".
              if (!slash) url_.segments_.emplace_back();
            } else if (single_dot(buffer)) {
              // Likewise "/a/." becomes "/a/".
              if (!slash) url_.segments_.emplace_back();
            } else {
              // Only the first segment of a file URL is treated as a drive letter: "C|" becomes
              // "C:".
              if (url_.scheme_ == "file" && url_.segments_.empty() && windows_drive_letter(buffer))
                buffer[1] = ':';
              url_.segments_.push_back(std::move(buffer));
            }
            buffer.clear();
            if (c == '?') {
              url_.query_.emplace();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_.emplace();
              state = State::Fragment;
            }
          } else {
            percent_encode_into(buffer, static_cast<unsigned char>(c), path_set);
          }
          break;

        case State::OpaquePath:
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            // An opaque path keeps every byte but controls and non-ASCII bytes, which are encoded.
            percent_encode_into(url_.opaque_, static_cast<unsigned char>(c), c0_control_set);
          }
          break;

        case State::Query:
          // The raw query is encoded in one pass at its end. Special schemes also encode '\''.
          if (c == kEof || c == '#') {
            *url_.query_ += percent_encode(buffer, special ? special_query_set : query_set);
            buffer.clear();
            if (c == '#') {
              url_.fragment_.emplace();
              state = State::Fragment;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Fragment:
          // Everything after the first '#' belongs to the fragment, including any further '#'.
          if (c != kEof) percent_encode_into(*url_.fragment_, static_cast<unsigned char>(c), fragment_set);
          break;
      }
      if (p >= n) break;
      ++p;
    }
    // href_ is built once, after the last state has run.
    url_.serialise();
    return std::move(url_);
  }

 private:
  void shorten_path() {
    auto& segs = url_.segments_;
    if (url_.scheme_ == "file" && segs.size() == 1 && normalized_windows_drive_letter(segs[0])) return;
    if (!segs.empty()) segs.pop_back();
  }

  std::string s_;
  Url url_;
};

Result<Url, UrlError> Url::parse(std::string_view input) { return Parser(preprocess(input)).run(); }

void Url::serialise() {
  href_ = scheme_ + ":";
  if (host_) {
    href_ += "//";
    // Credentials are written only when one is non-empty. A password alone still gets its ':' and
    // '@'.
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ":" + password_;
      href_ += "@";
    }
    href_ += host_->second;
    if (port_) href_ += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    href_ += "/.";
  }
  href_ += path();
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

bool Url::is_special() const noexcept { return special_scheme(scheme_); }

std::optional<std::string_view> Url::host_str() const noexcept {
  if (!host_) return std::nullopt;
  return std::string_view(host_->second);
}

std::optional<HostKind> Url::host_kind() const noexcept {
  if (!host_) return std::nullopt;
  return host_->first;
}

std::optional<std::uint16_t> Url::port_or_known_default() const noexcept {
  // For http with no port this gives 80. For file it gives none.
  return port_ ? port_ : default_port(scheme_);
}

std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  // Each segment gets a '/' in front: segments "a", "" give "/a/".
  for (const auto& s : segments_) {
    out += '/';
    out += s;
  }
  return out;
}

std::optional<std::vector<std::string_view>> Url::path_segments() const {
  if (opaque_path_) return std::nullopt;
  return std::vector<std::string_view>(segments_.begin(), segments_.end());
}

std::optional<std::string_view> Url::query() const noexcept {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

// A URL without a query gives an empty list.
QueryPairs Url::query_pairs() const { return query_ ? parse_form_urlencoded(*query_) : QueryPairs{}; }

std::optional<std::string> Url::to_file_path() const {
  if (opaque_path_ || segments_.empty()) return std::nullopt;
  // Only an empty host or "localhost" maps to a local path. Each segment is decoded on its own and
  // joined with '/'.
  if (host_ && host_->first != HostKind::Empty && host_->second != "localhost") return std::nullopt;
  std::string out;
  for (const auto& s : segments_) {
    out += '/';
    out += percent_decode(s);
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  for (const auto& e : kSpecialSchemes)
    if (e.scheme == scheme) return e.port;
  return std::nullopt;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // An escape needs two hex digits after the '%'. Anything else, such as "%zz", is kept as
    // written. Decoded bytes may have any value, including non-ASCII.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

QueryPairs parse_form_urlencoded(std::string_view input) {
  auto decode = [](std::string_view s) {
    std::string t(s);
    // '+' becomes a space before percent-decoding, so "a=1+2&b=%2B" gives a = "1 2" and b = "+".
    std::replace(t.begin(), t.end(), '+', ' ');
    return qm::utf8::lossy(percent_decode(t));
  };
  QueryPairs pairs;
  for (auto piece : split(input, '&')) {
    // Empty pieces from "&&" are skipped. A piece without '=' becomes a name with an empty value.
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode(name), decode(value));
  }
  return pairs;
}

}  // namespace qm::url
