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

// The read half as a stream of events, ended by either of two valves. Messages are read one at
// a time: the next read starts only when the previous one has been taken. Pings and pongs,
// which the websocket client reports while it reads, come as events of their own.
class ReadStream {
 public:
  ReadStream(std::shared_ptr<WsConn> conn, std::size_t capacity, qa::StopValve inner, qa::StopValve outer);
  ReadStream(ReadStream&&) = default;

  // The next event, or nothing once a valve has fired.
  qa::Task<std::optional<ReadEvent>> next();

 private:
  using Events = std::pair<qa::QueueSender<ReadEvent>, qa::QueueReceiver<ReadEvent>>;
  ReadStream(std::shared_ptr<WsConn> conn, Events queue, qa::StopValve inner, qa::StopValve outer);

  std::shared_ptr<WsConn> conn_;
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
