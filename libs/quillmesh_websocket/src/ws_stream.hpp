#pragma once
// The socket side of a connection: the websocket stream, the events its reader sees, and the
// three tasks' entry points.

#include <utility>  // before the coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket.hpp>

#include "connection.hpp"

namespace quillmesh_websocket::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using WsStream = websocket::stream<tcp::socket>;

// The websocket, shared by the writer (the write half), the reader (the read half) and the one
// read in flight. All of them run on the stream's strand.
struct WsConn {
  explicit WsConn(WsStream s) : ws(std::move(s)) {}
  WsStream ws;
};

// One item of the reader's socket stream.
struct ReadEvent {
  enum class Kind : std::uint8_t { Binary, Text, Ping, Pong, Close, Error };
  Kind kind = Kind::Error;
  std::vector<std::uint8_t> bytes;                // Binary, Text, Ping, Pong
  std::optional<websocket::close_reason> close;   // Close
  beast::error_code error;                        // Error
};
// Binary([1, 2]), Text("hi"), Ping([]), Pong([7]), Close(Some(CloseFrame { code: 1000, reason: "" }))
std::string debug_text(const ReadEvent& e);
// The websocket client's error: its number and message.
std::string debug_text(const beast::error_code& ec);

// The largest message and the largest frame taken from the peer. The websocket client bounds a
// message, not a frame: once a data frame's header has arrived, before any of its payload, it
// checks the frame's announced length plus what the message already holds against its message
// limit. One `read_some` takes payload from one frame at most, so a message is read one
// `read_some` at a time with that limit set before each to what the message holds so far plus
// one frame, never beyond the message limit. A frame longer than the frame limit then fails the
// read as a message over the limit does, before its payload is read.
struct ReadLimits {
  std::size_t max_message = 0;
  std::size_t max_frame = 0;

  static ReadLimits of(const WebsocketConfig& config) { return {config.max_message_size, config.max_frame_size}; }
  // The client's message limit for the next read, when `so_far` bytes of the message have come.
  // Never 0, which the client takes for no limit at all.
  std::size_t before_read(std::size_t so_far) const;
  // Whether the read that brought the message to `so_far` bytes, `got` of them its own, broke a
  // limit of 0, which the client cannot hold by itself (it let one byte through).
  bool broken_after_read(std::size_t so_far, std::size_t got) const;
};

// The read half as a stream of events, ended by either of two valves. Messages are read one at
// a time: the next read starts only when the previous one has been taken. Pings and pongs,
// which the websocket client reports while it reads, come as events of their own.
class ReadStream {
 public:
  ReadStream(std::shared_ptr<WsConn> conn, std::size_t capacity, ReadLimits limits, qa::StopValve inner,
             qa::StopValve outer);
  ReadStream(ReadStream&&) = default;

  // The next event, or nothing once a valve has fired.
  qa::Task<std::optional<ReadEvent>> next();

 private:
  using Events = std::pair<qa::QueueSender<ReadEvent>, qa::QueueReceiver<ReadEvent>>;
  ReadStream(std::shared_ptr<WsConn> conn, Events queue, ReadLimits limits, qa::StopValve inner, qa::StopValve outer);

  std::shared_ptr<WsConn> conn_;
  ReadLimits limits_;
  qa::QueueSender<ReadEvent> events_tx_;
  qa::QueueReceiver<ReadEvent> events_;
  qa::StopValve inner_;
  qa::StopValve outer_;
  bool reading_ = false;
};

using Ends = std::pair<WebsocketSender, WebsocketReceiver>;

// An operating-system error as its number; any other as its message.
IoError io_error_of(const beast::error_code& ec);
// The stream's time limits: the handshakes (opening and closing) are bounded by the
// configuration's handshake time limit; reads and writes wait as long as the connection lasts.
websocket::stream_base::timeout stream_timeouts(const WebsocketConfig& config);

// Turns an open websocket into a connection: its actor, writer and reader, and its two ends.
// Does not wait, but starts tasks (the actor on `ex`, the writer and reader on the stream's
// strand).
qm::Result<Ends, WebsocketError> create_ends(ConfigPtr config, WsStream ws, qa::StopValve shutdown_valve,
                                             const qa::Executor& ex);

qa::Task<void> run_to_socket(Websocket actor, std::shared_ptr<WsConn> conn, OutgoingRx rx, qa::StopValve writer_valve,
                             qa::StopTrigger reader_stop);

qa::Task<void> run_from_socket(qa::StopTrigger writer_stop, ReadStream stream, Websocket actor, IncomingTx incoming,
                               OutgoingTx outgoing, ConfigPtr config, qa::Executor ex);

}  // namespace quillmesh_websocket::detail
