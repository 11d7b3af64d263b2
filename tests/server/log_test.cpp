/*
 * Captures what the logger writes to standard error and checks which messages pass the current
 * level. The level is shared by the whole process, so each test holds a level_reset that puts it
 * back when the test ends.
 */
#include "base/log.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <gtest/gtest.h>

namespace tavrell {
namespace {

std::string logged_to_stderr(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// A destructor runs however the test is left; without it, a later test that expects the default
// level would depend on the order of the tests.
struct level_reset {
  ~level_reset() { log::set_level(log::level::info); }
};

TEST(log, levels_below_the_one_set_are_dropped) {
  level_reset reset;
  EXPECT_EQ(logged_to_stderr([] { log::debug("détail"); }), "") << "info is the default";
  EXPECT_EQ(logged_to_stderr([] { log::warn("liste ignorée"); }),
            "tavrell-legion-server : liste ignorée\n");
  log::set_level(log::level::error);
  EXPECT_EQ(logged_to_stderr([] { log::warn("liste ignorée"); }), "");
  EXPECT_NE(logged_to_stderr([] { log::error("arrêt"); }), "");
}

TEST(log, a_connection_failure_is_written_at_debug_and_a_normal_end_never) {
  level_reset reset;
  log::set_level(log::level::debug);
  // The level is debug here, so silence can come only from the kind of code; the last one is the
  // empty code, meaning success.
  for (const auto& ec : {boost::system::error_code(boost::asio::error::operation_aborted),
                         boost::system::error_code(boost::asio::error::eof),
                         boost::system::error_code(boost::beast::websocket::error::closed),
                         boost::system::error_code()}) {
    EXPECT_EQ(logged_to_stderr([&] { log::fail(ec, "websocket : lecture"); }), "") << ec.message();
  }
  const auto failed = logged_to_stderr(
      [] { log::fail(boost::beast::websocket::error::buffer_overflow, "websocket : lecture"); });
  // rfind from position 0 tests for a prefix; the library's own error text follows it and is left
  // unchecked.
  EXPECT_EQ(failed.rfind("tavrell-legion-server : websocket : lecture : ", 0), 0u) << failed;
  log::set_level(log::level::info);
  EXPECT_EQ(logged_to_stderr([] {
              log::fail(boost::beast::websocket::error::buffer_overflow, "websocket : lecture");
            }),
            "");
}

} // namespace
} // namespace tavrell
