#include "oriel_keystore_api/ipc_keystore.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/redirect_error.hpp>

#include "qm_common/timeout.hpp"

namespace oriel_keystore_api {

namespace asio = boost::asio;
namespace qa = qm::async;
using qm::Err;
using qm::Result;
using qm::Unit;

Task<Result<SocketHalves, OrielError>> ipc_connect(qm::url::Url connection_url) {
  using R = Result<SocketHalves, OrielError>;
  if (auto r = check_connection_scheme(connection_url); !r) co_return R(Err(std::move(r).error()));
  auto path = get_connection_path(connection_url);
  if (!path) co_return R(Err(std::move(path).error()));
  if (auto r = check_socket_path(*path); !r) co_return R(Err(std::move(r).error()));

  UnixSocket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  co_await socket.async_connect(asio::local::stream_protocol::endpoint(*path),
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    const bool os = ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category();
    co_return R(Err(OrielError(os ? os_error_text(ec.value()) : ec.message())));
  }
  co_return split_socket(std::move(socket));
}

namespace {

// A descriptor of its own for cutting a hung handshake short from the time-out's callback:
// it stays open until the callback can no longer run, whatever happens to the halves.
class ControlFd {
 public:
  explicit ControlFd(int fd) : fd_(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1) {}
  ControlFd(const ControlFd&) = delete;
  ControlFd& operator=(const ControlFd&) = delete;
  ~ControlFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

using Channel = std::pair<S3Sender, S3Receiver>;

Task<Result<Channel, OrielError>> connect_and_handshake(qm::url::Url url, BinDataSized<32> server_pub_key,
                                                        qa::StopValve stop) {
  using R = Result<Channel, OrielError>;
  auto halves = co_await ipc_connect(std::move(url));
  if (!halves) co_return R(Err(std::move(halves).error()));
  ControlFd control(halves->write_half.native_handle());
  // Ending both directions wakes the handshake's pending read or write with an error.
  const int fd = control.get();
  auto registration = stop.on_fire([fd] {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  });
  auto channel = co_await new_s3_client(std::move(*halves), std::move(server_pub_key));
  co_return std::move(channel);
}

Task<Result<OrielClient, OrielError>> connect_checked(IpcKeystoreClientOptions options) {
  using R = Result<OrielClient, OrielError>;
  auto server_pub_key = get_server_pub_key_from_connection_url(options.connection_url);
  if (!server_pub_key) co_return R(Err(std::move(server_pub_key).error()));

  const auto connect_timeout = options.timings.connect_timeout;
  // Named, not a temporary inside the co_await: g++ 12 mishandles closures with non-trivial
  // captures there.
  auto body = [url = options.connection_url, key = *server_pub_key](qa::StopValve stop) {
    return connect_and_handshake(url, key, std::move(stop));
  };
  auto channel = co_await qa::with_timeout(std::move(body), connect_timeout);
  if (!channel) {
    co_return R(Err(OrielError("TimedOut", "the keystore did not complete the connection and handshake within " +
                                               std::to_string(connect_timeout.count()) + " ms")));
  }
  if (!*channel) co_return R(Err(std::move(*channel).error()));
  auto& [sender, receiver] = **channel;
  receiver.set_poll_window(options.timings.reply_poll_window);

  auto client = co_await new_async_io_oriel_client(sender, std::move(receiver), options.timings.request_timeout);
  if (!client) {
    sender.close();
    co_return R(Err(std::move(client).error()));
  }
  // Once the client runs, a failed step leaves a connection nobody will use: it is closed, so
  // that its socket and receive loop end now rather than whenever the keystore hangs up.
  auto fail = [&](OrielError e) {
    client->close();
    return R(Err(std::move(e)));
  };
  auto version = co_await client->hello(*server_pub_key);
  if (!version) co_return fail(std::move(version).error());
  if (auto ok = priv_check_hello_ver(options.exact_server_version, *version); !ok) co_return fail(std::move(ok).error());
  auto unlocked = co_await client->unlock(options.passphrase);
  if (!unlocked) co_return fail(std::move(unlocked).error());
  co_return R(std::move(*client));
}

}  // namespace

Task<Result<OrielClient, OrielError>> ipc_keystore_connect_options(IpcKeystoreClientOptions options) {
  return connect_checked(std::move(options));
}

}  // namespace oriel_keystore_api
