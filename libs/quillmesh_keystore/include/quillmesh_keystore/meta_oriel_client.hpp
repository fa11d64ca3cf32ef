#pragma once
// `MetaOrielClient`: the one keystore client of the run, kept usable without its users' help.
//
// It holds the current connection (`current_client`) and a channel of check signals. A ticker
// asks for a check every 5 s; the check task probes the keystore by looking up the entry
// `QM_CON_CHK_STUB` (creating it when it is missing) and, when the probe still fails,
// reconnects with back-off (200, 400, ... ms, at most 5000 ms between attempts) until a
// connection succeeds, then puts it in place of the old one, which is closed. Users take the
// connection that is current when they need one and may ask for an immediate check.
//
// Copies share one client. When the last copy is gone the ticker ends, the check task ends
// once no signing still holds a check sender, and the last connection is closed. One task of
// the client fires the signings' deadlines; it ends once the client is gone and no signing
// deadline is left.
//
// Transport code only (Asio coroutines).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "oriel_keystore_api/config.hpp"
#include "oriel_keystore_api/error.hpp"
#include "oriel_keystore_api/oriel_client.hpp"
#include "qm_common/queue.hpp"
#include "qm_common/result.hpp"
#include "qm_common/url.hpp"
#include "quill_hash/quillmesh_hashes.hpp"
#include "quill_hash/signature.hpp"

namespace quillmesh_keystore {

namespace oka = oriel_keystore_api;
namespace sb = quillmesh_serialized_bytes;
using oka::Task;

// The tag of the entry that the connection check looks up.
inline constexpr std::string_view kProbeTag = "QM_CON_CHK_STUB";

// Every timing of the client; only tests change them.
struct MetaOrielClientTimings {
  std::chrono::milliseconds check_interval{5000};
  // The back-off starts here and doubles before each attempt, up to `backoff_max`.
  std::chrono::milliseconds backoff_start{100};
  std::chrono::milliseconds backoff_max{5000};
  // The bound of one signing, counted from its first run.
  std::chrono::milliseconds sign_deadline{30000};
  // Reply time-out and connect-and-handshake bound of every connection.
  oka::KeystoreTimings connection{};
  // How the check task waits out a back-off; a plain timer when empty. Tests see the waits the
  // task asks for here, and may shorten them.
  std::function<Task<void>(std::chrono::milliseconds)> backoff_sleep;
};

// The wait before the next reconnect attempt: twice the last one, at most `max`.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds last, std::chrono::milliseconds max);

// Sends one check signal; never waits.
using CheckSender = qm::async::QueueSender<qm::Unit>;

class MetaOrielClient {
 public:
  struct Shared;

  // The target of the reconnect log lines.
  static constexpr std::string_view kLogTarget = "quillmesh_keystore::meta_oriel_client";

  // Connects (socket, handshake, hello with the exact version, unlock) and starts the check
  // task and the ticker on the calling task's executor; a failure of the first connection is
  // returned unchanged. The first check runs at once.
  static Task<qm::Result<MetaOrielClient, oka::OrielError>> create(qm::url::Url connection_url,
                                                                   std::string_view passphrase,
                                                                   MetaOrielClientTimings timings = {});

  // The connection in place now (a second reference to it).
  oka::OrielClient current_client() const;
  CheckSender check_sender() const;
  // Asks for a connection check; never waits.
  void request_check() const;

  // Signs `data` with the agent key through the keystore (see `sign_raw`).
  Task<qm::Result<quillmesh::Signature, oka::OrielError>> sign(quillmesh::AgentPubKey key,
                                                               std::shared_ptr<const sb::Bytes> data) const;

  const MetaOrielClientTimings& timings() const;

 private:
  explicit MetaOrielClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  static Task<qm::Result<MetaOrielClient, oka::OrielError>> connect_and_start(
      qm::url::Url connection_url, qm::Result<oka::SecretBuffer, oka::OrielError> passphrase,
      MetaOrielClientTimings timings);
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillmesh_keystore
