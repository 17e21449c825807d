// Control frames read from a stream, byte vectors written by hand.
#include <algorithm>

#include <gtest/gtest.h>

#include "sync/memory_stream.h"
#include "sync/sync.h"

namespace {

// Feeds control frames through an in-memory stream and checks what the reader and the encoder make
// of them. A frame is a four-byte big-endian length followed by that many bytes of UTF-8 text.
// This helper takes the length apart from the text, so a test can announce more than it sends. The
// table test writes one frame per case and compares text and error; the second test joins encoded
// frames and reads them in turn.
std::vector<uint8_t> frame(uint32_t length, std::string_view text) {
  std::vector<uint8_t> out(4 + text.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  std::copy(text.begin(), text.end(), out.begin() + 4);
  return out;
}

TEST(ControlFrames, ReadOneFrame) {
  const std::string k64k(65'536, 'p');
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // then the stream finishes
    std::string text;
    std::string error;
  };
  // TooLarge announces 65,537 bytes but carries one, so its error shows that the length is checked
  // before the body is read.
  const Case kCases[] = {
      {"Empty", frame(0, ""), "", ""},
      {"Pin", frame(6, "123456"), "123456", ""},
      {"Largest", frame(65'536, k64k), k64k, ""},
      {"TooLarge", frame(65'537, "x"), "", "control string too large: 65537"},
      {"LengthCut", {0x00, 0x00}, "", "read control u32: stream finished early"},
      {"TextCut", frame(6, "123"), "", "read control str: stream finished early"},
      {"LoneContinuationByte", frame(3, "a\x80z"), "", "control str utf8: invalid utf-8 sequence at byte 1"},
      {"Surrogate", frame(3, "\xed\xa0\x80"), "", "control str utf8: invalid utf-8 sequence at byte 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The 131,072-byte buffer holds the largest frame, 4 + 65,536 bytes, so one thread can write
    // it all before reading.
    auto pair = device_sync::memory_duplex(1 << 17);
    pair.b.send->write_all(c.bytes);
    pair.b.send->finish();
    std::string text, error;
    try {
      text = device_sync::read_control_str(*pair.a.recv);
    } catch (const shell::Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, c.text);
  }
}

TEST(ControlFrames, FramesBackToBackAndRoundTrip) {
  auto pair = device_sync::memory_duplex(64);
  std::vector<uint8_t> bytes = device_sync::encode_control_frame("tavesh-pair/1");
  std::vector<uint8_t> second = device_sync::encode_control_frame("");
  bytes.insert(bytes.end(), second.begin(), second.end());
  EXPECT_EQ(second, (std::vector<uint8_t>{0, 0, 0, 0}));
  bytes.push_back(0x2a);  // the first byte after the frames stays unread
  pair.b.send->write_all(bytes);
  pair.b.send->finish();
  EXPECT_EQ(device_sync::read_control_str(*pair.a.recv), "tavesh-pair/1");
  EXPECT_EQ(device_sync::read_control_str(*pair.a.recv), "");
  // Getting exactly this byte proves the frame reader never reads ahead.
  EXPECT_EQ(pair.a.recv->read_to_end(10), std::vector<uint8_t>{0x2a});
  EXPECT_THROW(device_sync::encode_control_frame(std::string(65'537, 'x')), shell::Error);
}

}  // namespace
