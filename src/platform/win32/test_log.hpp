// What the test variant reports about itself (one line per event, to the file named by
// TAVRELL_TEST_LOG). Its page engine (page_stub.cpp) sets the sink when it is made; the program
// sets none, so these calls write nothing there.
#pragma once

#include <string_view>

namespace tavrell::platform::win32 {

using test_log_sink = void (*)(std::string_view line);
inline test_log_sink g_test_log_sink = nullptr;

inline void test_log(std::string_view line) {
  if (g_test_log_sink) g_test_log_sink(line);
}

} // namespace tavrell::platform::win32
