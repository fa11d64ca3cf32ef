#pragma once
// `WebsocketConfig`: the settings of one websocket client connection, shared read-only by the
// caller, `connect` and the connection it makes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace quillmesh_websocket {

// The limits handed to the websocket client.
struct ClientConfig {
  std::optional<std::size_t> max_send_queue;
  std::optional<std::size_t> max_message_size;
  std::optional<std::size_t> max_frame_size;
  bool accept_unmasked_frames = false;
};

struct WebsocketConfig {
  using Duration = std::chrono::steady_clock::duration;

  // The only URL scheme `connect` accepts, and the scheme of a connection's remote URL.
  std::string scheme = "ws";
  // Capacity of each of the connection's two queues; at least 1.
  std::size_t max_send_queue = 10;
  // The largest message (64 MiB) and the largest single frame (16 MiB) taken from the peer.
  std::size_t max_message_size = 64u << 20;
  std::size_t max_frame_size = 16u << 20;

  // Time limits. Every wait of a connection has one, so a peer that stops answering cannot hold
  // a caller forever; tests shorten them.
  // How long a request waits for its response (then `RespTimeout`): long, as installing an app
  // can take the conductor a while.
  Duration request_timeout = std::chrono::seconds(120);
  // The opening handshake, and the wait for the peer's reply to our close frame.
  Duration handshake_timeout = std::chrono::seconds(30);
  // Room in a queue: a request, a pong, a signal or request of the peer, a guard's notice.
  Duration queue_timeout = std::chrono::seconds(30);
  // The reader's close notice, the wait for its acknowledgement, and its `Close` for the writer.
  Duration close_notice_timeout = std::chrono::seconds(2);
  // A responder's response to one of the peer's requests.
  Duration response_queue_timeout = std::chrono::seconds(10);

  // The client limits: the three sizes above, unmasked frames refused.
  ClientConfig to_client_config() const {
    return ClientConfig{max_send_queue, max_message_size, max_frame_size, false};
  }
};

}  // namespace quillmesh_websocket
