#pragma once
// Test helpers around the keystore protocol: the stand-in keystore run in-process, a keystore
// whose answers a test writes, a raw socket peer, a recording proxy, and a log capture.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "oriel_keystore_api/oriel_api.hpp"
#include "oriel_keystore_api/sodium_secretstream.hpp"
#include "oriel_keystore_standin/handshake.hpp"
#include "oriel_keystore_standin/server.hpp"
#include "oriel_keystore_standin/store.hpp"
#include "oriel_keystore_standin/testing/process.hpp"
#include "qm_common/log.hpp"
#include "qm_common/runtime.hpp"
#include "qm_common/task.hpp"
#include "qm_common/url.hpp"

namespace oriel_keystore_standin::testing {

namespace oka = oriel_keystore_api;
namespace qa = qm::async;
using namespace std::chrono_literals;

// Waits until `pred` holds; `limit` only keeps a broken test from hanging. True when it held.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s);

// The fastest password hashing there is: tests make many keystores.
KeystoreStore::PwHashParams fast_pwhash();

// The stand-in keystore in this process: a fresh folder, a store and a server on a run time of
// its own.
class InProcessKeystore {
 public:
  explicit InProcessKeystore(std::string passphrase = "correct horse", ServerOptions options = {});
  ~InProcessKeystore();
  const std::string& url_text() const { return url_; }
  qm::url::Url url() const;
  const fs::path& folder() const { return folder_.path(); }
  KeystoreStore& store() { return *store_; }
  KeystoreServer& server() { return *server_; }
  const ServerKeyPair& key() const { return store_->server_key(); }
  // Stops the server (its connections end) and starts it again on the same socket.
  void stop();
  void restart();

 private:
  TempFolder folder_;
  qa::Runtime runtime_{2};
  std::optional<KeystoreStore> store_;
  std::optional<KeystoreServer> server_;
  ServerOptions options_;
  std::string url_;
};

// What a scripted keystore does in answer to one message, in order.
struct Raw {  // one frame with this plaintext
  std::vector<std::uint8_t> plaintext;
};
struct Hangup {};  // ends the connection
using Out = std::variant<oka::OrielApiEnum, Raw, Hangup>;
using Script = std::function<std::vector<Out>(const oka::OrielApiEnum&)>;

// The answer a keystore gives (any passphrase unlocks; seeds are not kept): the base that
// scripts change.
std::vector<Out> standard_reply(const oka::OrielApiEnum& msg, const oka::BinDataSized<32>& server_pub_key);

// A keystore that runs the real handshake with a key of its own and answers every message by
// `script`, on a run time of its own.
class ScriptedKeystore {
 public:
  explicit ScriptedKeystore(Script script = {});
  ~ScriptedKeystore();
  qm::url::Url url() const;
  const std::string& socket_path() const { return path_; }
  const ServerKeyPair& key() const { return key_; }
  void set_script(Script script);
  // Every message received so far, in order.
  std::vector<oka::OrielApiEnum> received() const;
  // How many connections have ended on the keystore's side (the program hung up, or it did).
  int ended() const;

  struct State;

 private:
  TempFolder folder_;
  std::string path_;
  ServerKeyPair key_;
  // Before the state: the sockets must go while the run time still exists.
  qa::Runtime runtime_{2};
  std::shared_ptr<State> st_;
};

// A socket peer that sees the program's raw bytes: `handler` runs on each accepted connection.
class RawKeystore {
 public:
  using Handler = std::function<qa::Task<void>(oka::UnixSocket&)>;
  explicit RawKeystore(Handler handler);
  ~RawKeystore();
  const std::string& socket_path() const { return path_; }
  // A connection URL of this socket with a server key that the peer does not hold.
  qm::url::Url url() const;
  int handled() const;

  struct State;

 private:
  TempFolder folder_;
  std::string path_;
  ServerKeyPair key_;
  qa::Runtime runtime_{1};
  std::shared_ptr<State> st_;
};

// Forwards connections from its own socket to `upstream_path` and records what passes.
class RecordingProxy {
 public:
  enum class Dir { Out, In };  // Out: program to keystore
  struct Chunk {
    Dir dir;
    std::vector<std::uint8_t> bytes;
  };
  explicit RecordingProxy(std::string upstream_path);
  ~RecordingProxy();
  const std::string& socket_path() const { return path_; }
  // The recorded traffic of connection `index` (in the order connections came), with
  // consecutive chunks of one direction joined.
  std::vector<Chunk> traffic(std::size_t index) const;

  struct State;

 private:
  TempFolder folder_;
  std::string path_;
  qa::Runtime runtime_{2};
  std::shared_ptr<State> st_;
};

// Collects every log record while it lives.
class LogCapture {
 public:
  struct Line {
    qm::log::Level level;
    std::string target;
    std::string message;
  };
  LogCapture();
  ~LogCapture();
  std::vector<Line> lines() const;
  std::vector<Line> lines_of(std::string_view target) const;

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace oriel_keystore_standin::testing
