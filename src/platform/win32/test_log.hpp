// What the test variant reports about itself (one line per event, to the file named by
// TAVRELL_TEST_LOG). In the program proper this does nothing.
#pragma once

#include <string_view>

namespace tavrell::platform::win32 {

void test_log(std::string_view line);

} // namespace tavrell::platform::win32
