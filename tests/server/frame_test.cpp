/*
 * Pins the exact header bytes that outgoing_frame writes in front of a payload, at the sizes where
 * the length field changes form, and checks that ready-made bytes pass through unaltered.
 */
#include "legion/frame.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrell {
namespace {

std::vector<unsigned> header_of(const outgoing_frame& f) {
  const auto bytes = f.bytes();
  std::vector<unsigned> out;
  // The header is whatever bytes() holds beyond the payload: for 126 characters, 130 - 126 leaves
  // 4 values.
  for (std::size_t i = 0; i < bytes.size() - f.payload().size(); ++i)
    out.push_back(static_cast<unsigned char>(bytes[i]));
  return out;
}

TEST(outgoing_frame, is_one_final_unmasked_text_frame_with_the_shortest_length_that_fits) {
  struct length_case {
    std::size_t size;
    std::vector<unsigned> header;
  };
  // 125/126 and 65535/65536 sit on either side of a change of form; 70000 is 0x11170, hence the
  // final bytes 1, 0x11, 0x70.
  const length_case cases[] = {
      {0, {0x81, 0}},
      {125, {0x81, 125}},
      {126, {0x81, 126, 0, 126}},
      {65535, {0x81, 126, 0xff, 0xff}},
      {65536, {0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
      {70000, {0x81, 127, 0, 0, 0, 0, 0, 1, 0x11, 0x70}},
  };
  for (const auto& c : cases) {
    std::string text(c.size, 'x');
    // The distinct last byte makes a shifted payload compare unequal.
    if (!text.empty()) text.back() = 'y';
    const auto f = outgoing_frame::text(text);
    EXPECT_EQ(header_of(*f), c.header) << c.size;
    EXPECT_EQ(f->payload(), text) << c.size;
    EXPECT_EQ(f->bytes().size(), c.header.size() + c.size) << c.size;
  }
}

TEST(outgoing_frame, keeps_bytes_of_the_websocket_layer_as_they_are) {
  const auto f = outgoing_frame::encoded("\x88\x02\x03\xe8");
  EXPECT_EQ(f->bytes(), "\x88\x02\x03\xe8");
  EXPECT_TRUE(f->payload().empty());
}

} // namespace
} // namespace tavrell
