#pragma once
// The user's settings: "settings.json" in the app's settings folder
// ($XDG_CONFIG_HOME/<bundle identifier>), a JSON object. Known key:
//   "keystore_passphrase"  the passphrase of every profile's keystore (text); default "yelk"
// Other keys are ignored. The passphrase is never logged or shown.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qm_common/result.hpp>

namespace quillmesh_marjoram {

// The passphrase that existing keystores were made with; it must stay the default.
inline constexpr std::string_view kDefaultKeystorePassphrase = "yelk";

// The longest passphrase both companions take whole: the conductor reads it as one line of at
// most this many bytes, and it fits in one write to the keystore's standard input.
inline constexpr std::size_t kMaxKeystorePassphraseBytes = 4096;

// Why `passphrase` cannot be given to both companions, or nothing when it can: a line end, a
// NUL or more than kMaxKeystorePassphraseBytes bytes. The text names the setting, never the value.
std::optional<std::string> keystore_passphrase_refusal(std::string_view passphrase);

// The settings file of the app with this bundle identifier, or an error text.
qm::Result<std::filesystem::path, std::string> settings_file_path(std::string_view identifier);

// `keystore_passphrase` from the settings file at `path`: the default when the file does not
// exist or has no such key. A file that cannot be read (or is not a regular file), is not a JSON
// object, or whose value is not a text or is refused above gives an error text that names the
// file but never quotes its content.
qm::Result<std::string, std::string> load_keystore_passphrase(const std::filesystem::path& path);

}  // namespace quillmesh_marjoram
