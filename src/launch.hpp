#pragma once
// The launch: brings the profile's keystore and conductor up, connects to both, makes sure the
// conductor has an app interface and the packaged app installed, and hands back what the
// program keeps for its run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <qm_common/result.hpp>
#include <qm_common/task.hpp>

#include "errors.hpp"
#include "filesystem.hpp"
#include "quillmesh_keystore/meta_oriel_client.hpp"

namespace quillmesh_client {
class AdminWebsocket;
}
namespace quillmesh_conductor_api {
struct AppInfo;
}

namespace quillmesh_marjoram {

struct LaunchOutcome {
  quillmesh_keystore::MetaOrielClient client;
  std::uint16_t app_port = 0;
  std::uint16_t admin_port = 0;
};

// The pause between the conductor's readiness and the first admin connection, and the pause
// before the admin connection's second round of attempts.
inline constexpr std::chrono::milliseconds kConductorSettlePause{100};
inline constexpr std::chrono::milliseconds kAdminRetryPause{5000};

// Runs the whole launch once. Companions it started keep running after a failure.
qm::async::Task<qm::Result<LaunchOutcome, AppError>> launch(AppFileSystem fs, std::string passphrase);

// What a start still has to do for the app `app_id`, given the apps the conductor lists: install
// and enable it when it is missing, enable it when its installation never got as far as that (a
// start that ended between the two), and nothing else: an app the user disabled stays disabled.
enum class AppSetup : std::uint8_t { Install, Enable, Nothing };
AppSetup app_setup_needed(std::span<const quillmesh_conductor_api::AppInfo> apps, std::string_view app_id);

// Installs and enables the app from `bundle` under `app_id`, or only enables it, as
// `app_setup_needed` finds. `admin` must outlive the task.
qm::async::Task<qm::Result<qm::Unit, AppError>> install_app_if_necessary(quillmesh_client::AdminWebsocket& admin,
                                                                        std::string app_id,
                                                                        std::span<const std::uint8_t> bundle,
                                                                        std::optional<std::string> network_seed);

// The packaged app's bundle as the build embedded it (gzip-compressed).
std::span<const std::uint8_t> embedded_app_bundle();

}  // namespace quillmesh_marjoram
