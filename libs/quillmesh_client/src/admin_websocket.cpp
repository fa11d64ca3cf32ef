/*
 * Implements the admin client. connect parses the URL once, then retries the websocket connection
 * with doubling waits until one attempt succeeds or the attempt limit is reached. send turns a
 * response into success or into one of the two ConductorApiError cases. Retry waits go through the
 * injected sleep or a timer and are traced using seconds_text.
 */
#include "quillmesh_client/admin_websocket.hpp"

#include "qm_common/log.hpp"
#include "qm_common/sleep.hpp"
#include "qm_common/url.hpp"
#include "quillmesh_websocket/websocket.hpp"

namespace quillmesh_client {

namespace {

constexpr std::string_view kTarget = "quillmesh_client::admin_websocket";

// "1s", "16s"; a wait shorter than a whole second keeps its fraction ("0.25s").
std::string seconds_text(ConnectOptions::Wait wait) {
  // Adding 1000 pads the fraction to three digits before the trailing zeros go: 250 ms gives
  // "250", then "25", so "0.25s"; 5 ms gives "005", so "0.005s".
  const auto ms = wait.count();
  std::string out = std::to_string(ms / 1000);
  if (const auto frac = ms % 1000) {
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

}  // namespace

std::string ConductorApiError::debug() const {
  if (auto* w = websocket_error()) return "WebsocketError(" + w->debug() + ")";
  // The variant has only two alternatives, so this pointer is set whenever the first branch is not
  // taken.
  return "ExternalApiWireError(" + quillmesh_serialized_bytes::to_debug(*external_api_wire_error()) + ")";
}

Task<qm::Result<AdminWebsocket, ConnectError>> AdminWebsocket::connect(std::string url) {
  return connect(std::move(url), ConnectOptions{});
}

Task<qm::Result<AdminWebsocket, ConnectError>> AdminWebsocket::connect(std::string url, ConnectOptions options) {
  using Out = qm::Result<AdminWebsocket, ConnectError>;
  auto parsed = qm::url::Url::parse(url);
  if (!parsed) {
    ConnectError e;
    e.message = "invalid ws:// URL";
    e.cause = parsed.error().message;
    co_return Out(qm::Err(std::move(e)));
  }
  std::shared_ptr<const quillmesh_websocket::WebsocketConfig> config = options.config;
  if (!config) config = std::make_shared<const quillmesh_websocket::WebsocketConfig>();

  ConnectOptions::Wait wait = options.first_wait;
  // The limit is checked only after an attempt, so an attempts value of zero or less still makes
  // exactly one attempt.
  for (int attempt = 1;; ++attempt) {
    // Copied afresh for each attempt because connect takes the URL by move.
    qm::url::Url target = parsed.value();
    auto ends = co_await quillmesh_websocket::connect(std::move(target), config);
    if (ends) co_return Out(AdminWebsocket(std::move(ends.value().first), std::move(ends.value().second)));
    if (attempt >= options.attempts) {
      ConnectError e;
      e.message = ends.error().display();
      e.cause = ends.error().source();
      // Moved last, after display() and source() have read it.
      e.websocket_error = std::move(ends.error());
      co_return Out(qm::Err(std::move(e)));
    }
    qm::log::trace(kTarget, "task failed with error ", ends.error().debug(), ". will try again in ",
                   seconds_text(wait));
    // A failing timer only ends the wait early.
    try {
      if (options.sleep) co_await options.sleep(wait);
      else co_await qm::async::sleep(wait);
    } catch (const std::exception&) {
    }
    // Doubling after each wait gives 1, 2, 4, 8 and 16 s with the default options.
    wait *= 2;
  }
}

Task<qm::Result<AdminResponse, ConductorApiError>> AdminWebsocket::send(AdminRequest msg) {
  using Out = qm::Result<AdminResponse, ConductorApiError>;
  auto response = co_await sender_.request<AdminResponse>(std::move(msg));
  if (!response) co_return Out(qm::Err(ConductorApiError(std::move(response.error()))));
  if (auto* error = std::get_if<quillmesh_conductor_api::response::Error>(&response.value().as_variant())) {
    co_return Out(qm::Err(ConductorApiError(std::move(error->error))));
  }
  co_return Out(std::move(response.value()));
}

}  // namespace quillmesh_client
