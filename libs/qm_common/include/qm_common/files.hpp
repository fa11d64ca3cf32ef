#pragma once
// File writes that a crash or a full disk cannot leave half done, folders private to the user,
// and the address of a Unix socket in a folder whatever the folder's path length.

#include <sys/un.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "qm_common/result.hpp"

namespace qm::files {

// Writes `bytes` to `path` atomically: a new temporary file beside it ("<path>.XXXXXX.tmp", a
// random name of its own, created with `mode`), synced, renamed over `path`, and the folder
// synced. Readers see the old content or the new, never a part; writers of the same file at
// the same time each rename a whole file of their own, the last one wins. The error carries the
// system error of the step that failed; its text names the step and the file ("cannot create
// /x/y.AbC123.tmp: ...").
Result<Unit, std::system_error> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                      unsigned mode = 0600);

// Creates `dir` and every missing folder above it with `mode` (the umask still applies, and the
// usual one takes nothing from 0700), so that no folder this program makes is open to others for
// a moment. Folders that exist keep their mode. The error is the system's: ENOTDIR when
// something else stands in the way.
Result<Unit, std::error_code> create_private_dirs(const std::filesystem::path& dir, unsigned mode = 0700);

// Makes `folder` (created with its parents if missing) enterable by its owner alone, taking the
// rights of group and others from one that exists. A folder of another user, or one made for
// sharing (the sticky bit, as on /tmp), is refused. The error text names the folder and what is
// wrong; the companions print it as it is.
Result<Unit, std::string> make_private_folder(const std::filesystem::path& folder);

// The address of the Unix socket `name` in the folder `dir`. A path too long for an address (a
// data folder with a long app identifier) is reached through the opened folder's entry in
// /proc/self/fd, which names the same folder in a few bytes: `dir_fd` must be that folder, open
// (O_PATH is enough) until the address has been used. Nothing when even that does not fit.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& dir, std::string_view name, int dir_fd);

}  // namespace qm::files
