#pragma once
// One running instance per app: a lock file and a Unix socket in a folder the
// user owns. A later launch hands its arguments to the running instance.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qm_common/result.hpp>
#include <qm_shell/error.hpp>

namespace qm::shell {

struct SecondLaunch {
  std::vector<std::string> args;  // the later launch's command line
  std::string cwd;                // its working folder
};

class SingleInstance {
 public:
  // Called on the guard's listener thread for each later launch of the same
  // user; other users' connections are refused.
  using Handler = std::function<void(SecondLaunch)>;

  // Takes the guard "<name>.lock" / "<name>.sock" in `dir` (created 0700 when
  // missing; a folder whose path is too long for a socket address serves too). When another process holds it, this launch's `args` and working
  // folder are handed to that process and the result is nullptr.
  static Result<std::unique_ptr<SingleInstance>, Error> acquire(const std::filesystem::path& dir,
                                                               std::string_view name,
                                                               std::vector<std::string> args,
                                                               Handler handler);
  // Stops listening, removes the socket and releases the lock.
  ~SingleInstance();

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qm::shell
