#include "settings.hpp"

#include <system_error>

#include <nlohmann/json.hpp>
#include <qm_shell/paths.hpp>

#include "utils.hpp"

namespace quillmesh_marjoram {
namespace fs = std::filesystem;

qm::Result<fs::path, std::string> settings_file_path(std::string_view identifier) {
  auto dir = qm::shell::app_config_dir(identifier);
  if (!dir) return qm::Err{"Could not resolve the settings dir for this app: " + dir.error().display()};
  return *dir / "settings.json";
}

std::optional<std::string> keystore_passphrase_refusal(std::string_view passphrase) {
  // The conductor takes its passphrase as one line: a line end would cut it there, and the
  // keystore, which reads to the end of its input, would be made with a passphrase the
  // conductor can never be given.
  if (passphrase.find('\n') != std::string_view::npos) return "\"keystore_passphrase\" must not hold a line end";
  if (passphrase.find('\0') != std::string_view::npos) return "\"keystore_passphrase\" must not hold a NUL character";
  if (passphrase.size() > kMaxKeystorePassphraseBytes) {
    return "\"keystore_passphrase\" must not be longer than " + std::to_string(kMaxKeystorePassphraseBytes) + " bytes";
  }
  return std::nullopt;
}

qm::Result<std::string, std::string> load_keystore_passphrase(const fs::path& path) {
  const std::string where = "Could not read the settings file " + path.string() + ": ";
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return qm::Err{where + IoError(ec.value()).display()};
    return std::string(kDefaultKeystorePassphrase);
  }
  auto text = read_text_file(path);
  if (!text) return qm::Err{where + text.error().display()};
  // The parser's own messages quote the text around a fault, which may be the passphrase:
  // only the position is reported.
  nlohmann::json settings;
  try {
    settings = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    return qm::Err{where + "not valid JSON (at byte " + std::to_string(e.byte) + ")"};
  } catch (const nlohmann::json::exception&) {
    return qm::Err{where + "not valid JSON"};
  }
  if (!settings.is_object()) return qm::Err{where + "not a JSON object"};
  const auto it = settings.find("keystore_passphrase");
  if (it == settings.end()) return std::string(kDefaultKeystorePassphrase);
  if (!it->is_string()) return qm::Err{where + "\"keystore_passphrase\" is not a text"};
  std::string passphrase = it->get<std::string>();
  if (auto refusal = keystore_passphrase_refusal(passphrase)) {
    wipe_text(passphrase);
    return qm::Err{where + *refusal};
  }
  return passphrase;
}

}  // namespace quillmesh_marjoram
