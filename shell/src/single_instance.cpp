// The single-instance guard: whoever holds the lock file's lock is the
// running instance and listens on the socket; later launches connect and
// hand over their command line and working folder.
//
// Message format: the working folder, then each argument, each ended by NUL.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <qm_shell/single_instance.hpp>

#include <qm_common/files.hpp>

namespace qm::shell {
namespace fs = std::filesystem;

namespace {

// Largest message the listener keeps: a peer that sends more than 1 << 20 (1048576) bytes is
// dropped without calling the handler.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kConnectAttempts = 40;  // the running instance may be between lock and listen
constexpr auto kConnectPause = std::chrono::milliseconds(50);

// Closes the held descriptor when it goes out of scope; -1 means there is nothing to close.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a peer that has closed give an EPIPE error instead of raising SIGPIPE. A
    // short send is continued from the first byte not yet sent.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Builds the whole message once and then tries to connect. Once connected, it succeeds only if
// every byte is written, and a failed write is not retried.
Result<Unit, Error> notify_running(const sockaddr_un& addr, const std::vector<std::string>& args) {
  std::error_code ec;
  // When the working folder cannot be read, ec is set and the folder part of the message is empty.
  std::string message = fs::current_path(ec).string();
  message.push_back('\0');
  for (const auto& a : args) {
    message += a;
    message.push_back('\0');
  }
  int last_errno = 0;
  // 40 attempts 50 ms apart give the running instance about two seconds to reach listen() after
  // taking the lock.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err{Error::os(errno, "cannot create a socket")};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      const bool ok = write_all(fd, message);
      // errno is saved before close(), which may overwrite it.
      const int e = errno;
      ::close(fd);
      if (!ok) return Err{Error::os(e, "cannot reach the running instance")};
      return Unit{};
    }
    last_errno = errno;
    ::close(fd);
    std::this_thread::sleep_for(kConnectPause);
  }
  // After every attempt is refused, the error carries the errno of the last connect and the kind
  // SingleInstance.
  Error e = Error::os(last_errno, "cannot reach the running instance");
  e.kind = Error::Kind::SingleInstance;
  return Err{e};
}

// Splits at each NUL: the first part is the folder and the rest are arguments. For "/w\0a\0\0" it
// gives cwd "/w" and args {"a", ""}. A final NUL ends the last part without adding an empty one,
// and a last part without a NUL runs to the end.
SecondLaunch parse_message(const std::string& data) {
  SecondLaunch launch;
  std::size_t start = 0;
  bool first = true;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    std::string part = data.substr(start, end - start);
    if (first) launch.cwd = std::move(part);
    else launch.args.push_back(std::move(part));
    first = false;
    start = end + 1;
  }
  return launch;
}

}  // namespace

// Shared by the owner and the listener thread. listen_fd, wake and handler are all set before the
// thread starts, and they are not changed while it runs.
struct SingleInstance::State {
  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  fs::path socket_path;
  Handler handler;
  std::thread listener;

  // Serves one connection. Peers whose user id differs from this process's effective user id are
  // ignored, and the rest are read until the peer closes, the read times out or an error occurs.
  void serve_one(int conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
    timeval tv{2, 0};  // a silent peer must not stall the listener
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed its end. A timeout or error also ends reading, and whatever
      // arrived by then is still handled.
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > kMaxMessage) return;
    }
    if (data.empty()) return;
    if (handler) {
      // Exceptions from the handler are swallowed so that one message cannot end the listener
      // thread.
      try {
        handler(parse_message(data));
      } catch (...) {
      }
    }
  }

  void run() {
    // Blocks on both the listening socket and the read end of the wake pipe.
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The pipe is checked first, so shutdown wins even when a connection is waiting.
      if (p[1].revents != 0) return;
      if (p[0].revents != 0) {
        // Connections are served one at a time on this thread, and others wait in the backlog of
        // 8.
        const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) {
          serve_one(conn);
          ::close(conn);
        }
      }
    }
  }

  // The thread is woken and joined before the descriptors it polls are closed. The socket file is
  // removed only when this instance made a listening socket. Closing the lock last keeps a new
  // instance from binding its socket before this one removes the file.
  ~State() {
    if (listener.joinable()) {
      const char c = 0;
      (void)!::write(wake[1], &c, 1);
      listener.join();
    }
    if (listen_fd >= 0) {
      ::close(listen_fd);
      std::error_code ec;
      fs::remove(socket_path, ec);
    }
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
    if (lock_fd >= 0) ::close(lock_fd);  // releases the lock
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::~SingleInstance() = default;

// Yields an instance while this process holds the lock. It yields an empty pointer after handing
// args to the running instance, and Err on any failure.
Result<std::unique_ptr<SingleInstance>, Error> SingleInstance::acquire(const fs::path& dir, std::string_view name,
                                                                      std::vector<std::string> args,
                                                                      Handler handler) {
  // The name becomes part of file names inside dir, so an empty name or one containing '/' or NUL
  // is refused.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return Err{Error{Error::Kind::InvalidInput, "invalid single-instance name " + debug_quote(name)}};
  }
  const fs::path lock_path = dir / (std::string(name) + ".lock");
  const std::string socket_file = std::string(name) + ".sock";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (auto made = files::create_private_dirs(dir); !made) {
      return Err{Error::os(made.error().value(), "cannot create " + dir.string())};
    }
  }
  const OwnedFd dir_fd{::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (dir_fd.fd < 0) return Err{Error::os(errno, "cannot open " + dir.string())};
  // A long data folder is reached through `dir_fd`, open for as long as the address is used.
  const auto addr = qm::files::socket_address(dir, socket_file, dir_fd.fd);
  if (!addr) return Err{Error{Error::Kind::SingleInstance, "socket name too long: " + socket_file}};

  auto state = std::make_unique<State>();
  state->socket_path = dir / socket_file;
  // The lock file's contents are never used. The lock lasts as long as this descriptor stays open.
  state->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state->lock_fd < 0) return Err{Error::os(errno, "cannot open " + lock_path.string())};
  int r;
  // LOCK_NB makes flock fail with EWOULDBLOCK instead of waiting while another process holds the
  // lock.
  do {
    r = ::flock(state->lock_fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno != EWOULDBLOCK) return Err{Error::os(errno, "cannot lock " + lock_path.string())};
    auto told = notify_running(*addr, args);
    if (!told) return Err{told.error()};
    // An empty pointer tells the caller that another instance is running and has been given this
    // launch.
    return std::unique_ptr<SingleInstance>();
  }

  // We hold the lock, so a socket file left behind is stale.
  ::unlink(state->socket_path.c_str());
  state->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listen_fd < 0) return Err{Error::os(errno, "cannot create a socket")};
  // Other users may reach the socket when the folder lets them; serve_one
  // checks every peer's user id.
  const int b = ::bind(state->listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  // errno is saved before close() can change it.
  const int bind_errno = errno;
  if (b != 0) {
    ::close(state->listen_fd);
    state->listen_fd = -1;
    return Err{Error::os(bind_errno, "cannot listen on " + state->socket_path.string())};
  }
  // An early return from here on destroys state, whose destructor closes the lock descriptor and
  // removes the socket file.
  if (::listen(state->listen_fd, 8) != 0) return Err{Error::os(errno, "cannot listen")};
  if (::pipe2(state->wake, O_CLOEXEC) != 0) return Err{Error::os(errno, "cannot create a pipe")};
  state->handler = std::move(handler);
  // The thread keeps a raw pointer. State lives inside the returned SingleInstance, and ~State
  // joins the thread before any member is destroyed.
  State* raw = state.get();
  state->listener = std::thread([raw] { raw->run(); });
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

}  // namespace qm::shell
