#pragma once
// What the start-up hook leaves in the shell's shared state for the commands, the menus and the
// tray once the launch has run. The folder set (`AppFileSystem`) is registered beside these.

#include <cstdint>

#include <qm_common/semaphore.hpp>

#include "quillmesh_keystore/meta_oriel_client.hpp"

namespace quillmesh_marjoram {

// The conductor's two websocket ports as the launch found them.
struct InterfacePorts {
  std::uint16_t app_interface_port = 0;
  std::uint16_t admin_interface_port = 0;
};

// The keystore client of the run. A signing holds `mutex` for its whole length, so signings
// reach the keystore one at a time.
struct SharedKeystoreClient {
  explicit SharedKeystoreClient(quillmesh_keystore::MetaOrielClient c) : client(std::move(c)) {}
  qm::async::AsyncMutex mutex;
  quillmesh_keystore::MetaOrielClient client;
};

}  // namespace quillmesh_marjoram
