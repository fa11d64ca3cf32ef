// The app's per-user folders, after the XDG base-directory conventions.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <qm_shell/paths.hpp>

namespace qm::shell {
namespace fs = std::filesystem;

namespace {

// An absolute path from the environment, or nothing: relative values are
// invalid under the XDG conventions and are ignored.
std::optional<fs::path> env_dir(const char* name) {
  // Reads the variable and treats an unset or empty value the same way, as nothing.
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Tries an absolute HOME first, then the password entry for the effective user; that entry's
// folder must also start with '/'.
Result<fs::path, Error> home_dir() {
  if (auto home = env_dir("HOME")) return *home;
  // If the entry needs more than this buffer, getpwuid_r fails with ERANGE and the call ends in
  // the NotFound error.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return Err{Error{Error::Kind::NotFound, "the user's home folder cannot be determined"}};
}

// The identifier becomes the last path component, so names that would name the parent or the base
// itself, or split into more components, are refused.
Result<Unit, Error> check_identifier(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos) {
    return Err{Error{Error::Kind::InvalidInput, "invalid app identifier " + debug_quote(id)}};
  }
  return Unit{};
}

}  // namespace

Result<fs::path, Error> app_data_dir(std::string_view identifier) {
  if (auto ok = check_identifier(identifier); !ok) return Err{ok.error()};
  // With XDG_DATA_HOME=/data and identifier "app" the result is /data/app; without it and with
  // HOME=/home/u it is /home/u/.local/share/app.
  if (auto data = env_dir("XDG_DATA_HOME")) return *data / identifier;
  auto home = home_dir();
  if (!home) return Err{home.error()};
  return *home / ".local" / "share" / identifier;
}

Result<fs::path, Error> app_log_dir(std::string_view identifier) {
  if (auto ok = check_identifier(identifier); !ok) return Err{ok.error()};
  if (auto state = env_dir("XDG_STATE_HOME")) return *state / identifier / "logs";
  auto home = home_dir();
  if (!home) return Err{home.error()};
  return *home / ".local" / "state" / identifier / "logs";
}

Result<fs::path, Error> app_config_dir(std::string_view identifier) {
  if (auto ok = check_identifier(identifier); !ok) return Err{ok.error()};
  if (auto config = env_dir("XDG_CONFIG_HOME")) return *config / identifier;
  auto home = home_dir();
  if (!home) return Err{home.error()};
  return *home / ".config" / identifier;
}

// Without an absolute XDG_RUNTIME_DIR this gives the data folder, with that folder's errors.
Result<fs::path, Error> app_runtime_dir(std::string_view identifier) {
  if (auto ok = check_identifier(identifier); !ok) return Err{ok.error()};
  if (auto run = env_dir("XDG_RUNTIME_DIR")) return *run / identifier;
  return app_data_dir(identifier);
}

// Never fails: a missing or relative TMPDIR gives /tmp.
fs::path temp_dir() {
  if (auto tmp = env_dir("TMPDIR")) return *tmp;
  return "/tmp";
}

}  // namespace qm::shell
