/*
 * Dispatches the launcher's page commands. handle_command looks the command's name up in kCommands
 * and runs the matching function. Each function reads its arguments from the Invocation, finds
 * what it needs in the app's managed state, and answers through the Responder exactly once, or
 * leaves that to a task. Profile commands need the AppFileSystem registered at start-up. Zome-call
 * signing also needs the keystore client and the async runtime, and it runs only for the main
 * window's page, outside the launcher's own pages.
 */
#include "commands/commands.hpp"

#include <utility>  // before the run time's coroutine headers

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <qm_common/runtime.hpp>
#include <qm_common/task.hpp>
#include <qm_common/url.hpp>
#include <qm_shell/app.hpp>
#include <qm_shell/commands.hpp>

#include "commands/log.hpp"
#include "commands/profile.hpp"
#include "commands/restart.hpp"
#include "commands/sign_zome_call.hpp"
#include "filesystem.hpp"
#include "main_window.hpp"
#include "shared_state.hpp"

namespace quillmesh_marjoram::commands {

namespace {

using qm::shell::AppHandle;
using qm::shell::Invocation;
using qm::shell::Responder;

// The launcher's own pages, served beside the packaged UI.
constexpr std::string_view kLauncherPagesPrefix = "marjoram_assets/";

// The running profile's folder set; a command that needs it before start-up has registered it
// is refused.
const AppFileSystem* folder_set(const AppHandle& app, const Invocation& invocation, Responder& responder) {
  // This rejects on the caller's behalf when the state is missing, so a caller that gets null must
  // not answer again.
  const auto* fs = app.try_state<AppFileSystem>();
  if (fs == nullptr) responder.reject("command " + invocation.command + " failed: the profile is not set up yet");
  return fs;
}

// Puts a Result on the wire: an error string becomes a rejection, a Unit success resolves as JSON
// null, and any other value resolves as itself.
template <class T>
void answer(Responder& responder, qm::Result<T, std::string> result) {
  if (!result) return responder.reject(std::move(result.error()));
  if constexpr (std::is_same_v<T, qm::Unit>) {
    responder.resolve(nullptr);
  } else {
    responder.resolve(std::move(*result));
  }
}

void sign_zome_call_command(AppHandle& app, Invocation& invocation, Responder& responder) {
  // Checked before the state lookups, so a page from elsewhere is refused even before the keystore
  // is connected.
  if (!from_main_page(invocation)) {
    return responder.reject("command " + invocation.command +
                            " refused: only the main window's page may have zome calls signed");
  }
  // Both are managed state registered later at start-up; until then the call is rejected, not
  // queued.
  auto* keystore = app.try_state<SharedKeystoreClient>();
  auto* runtime = app.try_state<qm::async::Runtime>();
  if (keystore == nullptr || runtime == nullptr) {
    return responder.reject("Failed to sign zome call: the keystore is not connected yet");
  }
  // The call's own task: the main thread only hands it over. Neither the argument nor the
  // answer is logged: both may carry a capability secret.
  qm::async::spawn(runtime->executor(),
                   [keystore, args = std::move(invocation.args), responder]() mutable -> qm::async::Task<void> {
                     auto signed_call = co_await sign_zome_call(*keystore, args);
                     if (signed_call) {
                       // The signed call is already serialized text, so it goes out as given, not
                       // re-encoded as a JSON value.
                       responder.resolve_text(std::move(*signed_call));
                     } else {
                       responder.reject(std::move(signed_call.error()));
                     }
                   });
}

void log_command(AppHandle&, Invocation& invocation, Responder& responder) {
  // A missing `log` key, or one that is not a string, is rejected with the text arg() gives.
  auto text = invocation.arg<std::string>("log");
  if (!text) return responder.reject(std::move(text.error()));
  log_from_ui(*text);
  responder.resolve(nullptr);
}

void set_active_profile_command(AppHandle& app, Invocation& invocation, Responder& responder) {
  auto profile = invocation.arg<std::string>("profile");
  if (!profile) return responder.reject(std::move(profile.error()));
  // The argument is checked first, so a bad `profile` is reported even when the folder set is not
  // ready yet.
  if (const auto* fs = folder_set(app, invocation, responder)) answer(responder, set_active_profile(*fs, *profile));
}

void get_active_profile_command(AppHandle& app, Invocation& invocation, Responder& responder) {
  if (const auto* fs = folder_set(app, invocation, responder)) responder.resolve(fs->get_active_profile());
}

void get_existing_profiles_command(AppHandle& app, Invocation& invocation, Responder& responder) {
  if (const auto* fs = folder_set(app, invocation, responder)) answer(responder, get_existing_profiles(*fs));
}

void set_profile_network_seed_command(AppHandle& app, Invocation& invocation, Responder& responder) {
  auto profile = invocation.arg<std::string>("profile");
  if (!profile) return responder.reject(std::move(profile.error()));
  // Both arguments are read before the state check, so argument errors take precedence over "not
  // set up yet".
  auto seed = invocation.optional_arg<std::string>("networkSeed");
  if (!seed) return responder.reject(std::move(seed.error()));
  if (const auto* fs = folder_set(app, invocation, responder)) {
    answer(responder, set_profile_network_seed(*fs, *profile, *seed));
  }
}

void open_profile_settings_command(AppHandle& app, Invocation&, Responder& responder) {
  (void)open_profile_settings(app);
  responder.resolve(nullptr);
}

void restart_command_entry(AppHandle& app, Invocation&, Responder&) { restart_command(app); }

// A command name paired with a plain function pointer, so the whole table can be constexpr.
struct Entry {
  std::string_view name;
  void (*run)(AppHandle&, Invocation&, Responder&);
};

// Matched in this order.
constexpr Entry kCommands[] = {
    {"sign_zome_call", sign_zome_call_command},
    {"log", log_command},
    {"set_active_profile", set_active_profile_command},
    {"get_active_profile", get_active_profile_command},
    {"get_existing_profiles", get_existing_profiles_command},
    {"set_profile_network_seed", set_profile_network_seed_command},
    {"open_profile_settings", open_profile_settings_command},
    {"restart", restart_command_entry},
};

}  // namespace

// Only the main window, on an app URL, counts. Inside it, any path under the launcher's own pages
// is excluded.
bool from_main_page(const Invocation& invocation) {
  if (invocation.window_label != kMainWindowLabel || !AppHandle::is_app_url(invocation.url)) return false;
  // The page's path as the app URL scheme serves it: percent-decoded, without leading slashes.
  auto url = qm::url::Url::parse(invocation.url);
  if (!url) return false;
  // Decoding first means an encoded prefix cannot slip through. For example,
  // `/%2Fmarjoram_assets/x.html` decodes to `//marjoram_assets/x.html`, and stripping the slashes
  // leaves the prefix, so the result is false.
  const std::string path = qm::url::percent_decode(url->path());
  const std::size_t first = path.find_first_not_of('/');
  // A path of only slashes, such as the root `/`, has no non-slash character, so it counts as the
  // main page.
  return first == std::string::npos || !std::string_view(path).substr(first).starts_with(kLauncherPagesPrefix);
}

void handle_command(AppHandle app, Invocation invocation, Responder responder) {
  for (const Entry& entry : kCommands) {
    if (invocation.command == entry.name) return entry.run(app, invocation, responder);
  }
  // Names not in the table are rejected here, and nothing else in this file answers them.
  responder.reject("command " + invocation.command + " not found");
}

}  // namespace quillmesh_marjoram::commands
