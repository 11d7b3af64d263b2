#pragma once
// A store in a fresh temporary folder with an io_context standing in for the network thread.
#include "store/store.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace tavrell::testing {

class store_fixture : public ::testing::Test {
protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    m_dir = std::filesystem::temp_directory_path() /
            ("tavrell-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    open();
  }
  void TearDown() override {
    m_db.reset();
    std::filesystem::remove_all(m_dir);
  }
  void open() { m_db = std::make_unique<store>(m_dir / "legion.sqlite3", m_ioc.get_executor()); }
  void reopen() {
    settle();
    m_db.reset();
    open();
  }

  // Runs the network side until every write queued so far has committed and its completion
  // has run (completions are posted in queue order).
  void settle() {
    bool done = false;
    m_db->write([](database&) {}, [&](bool) { done = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      m_ioc.run_one_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(done) << "store did not settle";
  }

  std::filesystem::path m_dir;
  boost::asio::io_context m_ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard{
      m_ioc.get_executor()};
  std::unique_ptr<store> m_db;
};

} // namespace tavrell::testing
