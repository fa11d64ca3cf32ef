/*
 * Checks and parses semantic version text, reduces a version to the folder that keeps incompatible
 * releases apart, vets profile names before they become folder names, and builds an AppFileSystem
 * from the shell's data and log folders. create refuses the profile name first, then resolves the
 * data folder, parses the version and resolves the log folder, so a bad name or version gives an
 * error before any path is formed. Both readers share read_profile_file and report_unreadable: a
 * missing file quietly gives the default or nothing, and a file that cannot be read, or holds a
 * refused name, is reported and then treated the same way.
 */
#include "filesystem.hpp"

#include <cstdio>
#include <system_error>

#include <qm_common/log.hpp>
#include <qm_common/utf8.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/paths.hpp>

#include "quillmesh_serialized_bytes/text.hpp"
#include "utils.hpp"

namespace quillmesh_marjoram {
namespace fs = std::filesystem;

namespace {

// Only ASCII letters, digits and '-' are allowed; the caller splits off the '.' separator, so
// "rc.1" passes as the two identifiers "rc" and "1".
bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A dot-separated list of identifiers; numeric ones without leading zeros when `strict_numbers`.
std::optional<std::string> identifiers_problem(std::string_view part, std::string_view what, bool strict_numbers) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = part.find('.', start);
    // Each pass takes the text up to the next dot, or the rest when none is left; a leading,
    // trailing or doubled dot gives an empty identifier, so "alpha..1" is refused.
    const std::string_view id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return "empty identifier in the " + std::string(what);
    for (char c : id) {
      if (!is_ident_char(c)) return "unexpected character in the " + std::string(what);
    }
    // Only all-digit identifiers count as numbers: strict mode refuses "01", while "0" and "0a"
    // pass.
    if (strict_numbers && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return "leading zero in a numeric identifier of the " + std::string(what);
    }
    if (dot == std::string_view::npos) return std::nullopt;
    start = dot + 1;
  }
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // A lone "0" is allowed, but "007" and the empty text are not.
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checks that v * 10 + d fits before multiplying: with v = 1844674407370955161, d = 5 gives
    // exactly UINT64_MAX and passes, while d = 6 fails.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Reports a profile file that cannot be used, under `what`, on the log and the standard error.
void report_unreadable(std::string_view what, std::string_view why) {
  const std::string message = "Failed to read " + std::string(what) + " from file: " + std::string(why);
  qm::log::error(kFilesystemLogTarget, message);
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  std::fflush(stderr);
}

// A profile file's text, or nothing when there is none (also when that cannot be told); a
// failure to read it is the error.
qm::Result<std::optional<std::string>, IoError> read_profile_file(const fs::path& path,
                                                                  std::size_t max_bytes = SIZE_MAX) {
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return std::optional<std::string>();
  auto text = read_text_file(path, max_bytes);
  if (!text) return qm::Err{std::move(text.error())};
  return std::optional<std::string>(std::move(*text));
}

constexpr std::string_view kNameTooLong = "Names longer than 255 bytes are not allowed for a profile.";
static_assert(kMaxProfileNameBytes == 255, "the refusal text names the limit");

}  // namespace

qm::Result<Version, VersionError> parse_version(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return qm::Err{VersionError{"invalid version " + quillmesh_serialized_bytes::debug_str(text) + ": " + std::string(why)}};
  };
  Version v;
  std::string_view rest = text;
  // The first '+' is split off before any '-' is looked for, so a '-' inside build metadata stays
  // there: "1.2.3-rc.1+exp.sha-5" gives build "exp.sha-5", pre-release "rc.1" and core "1.2.3".
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    // Build identifiers are checked without the leading-zero rule, so "+001" is accepted while
    // "-001" is not.
    if (auto p = identifiers_problem(v.build, "build metadata", false)) return fail(*p);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (auto p = identifiers_problem(v.pre, "pre-release part", true)) return fail(*p);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return fail("expected three numbers separated by \".\"");
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return fail("invalid " + std::string(names[i]) + " version number");
    *fields[i] = *n;
    if (!last) rest = rest.substr(dot + 1);
  }
  return v;
}

std::string breaking_app_version(const Version& v) {
  if (!v.pre.empty()) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + "-" + v.pre;
    if (!v.build.empty()) out += "+" + v.build;
    return out;
  }
  // Examples: 2.5.1 and 2.9.0+b7 both map to "2.x.x", 0.3.7 maps to "0.3.x" and 0.0.4 to "0.0.4",
  // while 1.0.0-beta.2+b7 stays "1.0.0-beta.2+b7".
  if (v.major != 0) return std::to_string(v.major) + ".x.x";
  if (v.minor != 0) return "0." + std::to_string(v.minor) + ".x";
  return "0.0." + std::to_string(v.patch);
}

std::optional<std::string> profile_folder_refusal(std::string_view name) {
  // The checks run in this order, so an over-long name is refused by the byte tests before any
  // UTF-8 or control character scan.
  if (name.empty()) return "The empty name is not allowed for a profile.";
  if (name == "." || name == "..") return "The names '.' and '..' are not allowed for a profile.";
  if (name.size() > kMaxProfileNameBytes) return std::string(kNameTooLong);
  if (name.find('\0') != std::string_view::npos) return "NUL characters are not allowed in profile names.";
  if (name.find_first_of("/\\") != std::string_view::npos) return "\"/\" and \"\\\" are not allowed in profile names.";
  // The name is written into configuration files and shown on the profile page as text.
  if (!qm::utf8::is_valid(name)) return "Profile names must be valid UTF-8 text.";
  for (std::size_t i = 0; i < name.size(); ++i) {
    // control_character_size is asked at every byte offset, and any nonzero answer refuses the
    // name.
    if (control_character_size(name, i) != 0) return "Control characters are not allowed in profile names.";
  }
  return std::nullopt;
}

qm::Result<AppFileSystem, AppError> AppFileSystem::create(const qm::shell::AppHandle& app, std::string_view profile) {
  return create(app.config().identifier, app.config().version, profile);
}

qm::Result<AppFileSystem, AppError> AppFileSystem::create(std::string_view identifier, std::string_view version,
                                                          std::string_view profile) {
  // Every caller checks the name first; this keeps a folder outside the profiles root impossible.
  if (auto refusal = profile_folder_refusal(profile)) return qm::Err{AppError::FileSystemError(*refusal)};
  auto data = qm::shell::app_data_dir(identifier);
  if (!data) return qm::Err{AppError::FileSystemError("Could not resolve the data dir for this app")};
  auto parsed = parse_version(version);
  if (!parsed) return qm::Err{AppError(parsed.error())};
  // One version folder serves both roots: with data folder D, log folder L, version "0.4.2" and
  // profile "work", the folders are D/0.4.x, D/0.4.x/work and L/0.4.x/work.
  const std::string version_dir = breaking_app_version(*parsed);
  fs::path app_data = *data / version_dir;
  fs::path profile_data = app_data / profile;
  auto logs = qm::shell::app_log_dir(identifier);
  if (!logs) return qm::Err{AppError::FileSystemError("Could not resolve the log dir for this app")};
  return AppFileSystem(std::move(app_data), std::move(profile_data), *logs / version_dir / profile);
}

bool AppFileSystem::keystore_initialized() const {
  std::error_code ec;
  // Only the presence of the configuration file is checked; an error while checking counts as not
  // initialised.
  return fs::exists(keystore_dir() / "oriel-keystore-config.yaml", ec);
}

std::string AppFileSystem::get_active_profile() const {
  constexpr std::string_view kWhat = "active profile";
  // Reads at most kMaxProfileNameBytes bytes, the longest name that could pass the checks below.
  auto read = read_profile_file(app_data_dir_ / ".activeProfile", kMaxProfileNameBytes);
  if (!read) {
    // A file too long for a name is refused as the name itself would be.
    report_unreadable(kWhat, read.error().kind() == "FileTooLarge" ? kNameTooLong : read.error().display());
    return std::string(kDefaultProfile);
  }
  if (!*read) return std::string(kDefaultProfile);
  // The file's whole text is the name, untrimmed, so a trailing line end gets it refused here.
  if (auto refusal = profile_folder_refusal(**read)) {
    report_unreadable(kWhat, *refusal);
    return std::string(kDefaultProfile);
  }
  return std::move(**read);
}

std::optional<std::string> AppFileSystem::read_profile_network_seed() const {
  // Unlike the active profile, the seed is read without a size limit and returned without any
  // checks.
  auto read = read_profile_file(profile_data_dir_ / ".networkSeed");
  if (!read) {
    report_unreadable("network seed", read.error().display());
    return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace quillmesh_marjoram
