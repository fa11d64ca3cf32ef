#pragma once
// The task type of the keystore connection's asynchronous operations.

#include "qm_common/task.hpp"

namespace oriel_keystore_api {

template <class T = void>
using Task = qm::async::Task<T>;

}  // namespace oriel_keystore_api
