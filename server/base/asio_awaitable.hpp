#pragma once
// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>; every file that
// uses coroutines includes this header instead, so the order cannot be sorted away.
// clang-format off
#include <utility>
#include <boost/asio/awaitable.hpp>
// clang-format on
