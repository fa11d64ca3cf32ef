#pragma once
// The task type of the transport's asynchronous operations (the run time's C++20 coroutine
// type), without the rest of the async toolkit.

#include <utility>  // must come before the coroutine headers (Boost 1.74, g++ 12)

#include <boost/asio/awaitable.hpp>

namespace quillmesh_websocket {
template <class T = void>
using Task = boost::asio::awaitable<T>;
}  // namespace quillmesh_websocket
