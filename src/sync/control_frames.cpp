/*
 * Reads and builds control strings framed as a four-byte length followed by the text. Both
 * directions apply the same inclusive size cap, and the reader applies it before allocating, so an
 * announced length alone cannot claim a large buffer.
 */
#include <fmt/format.h>

#include "sync/sync.h"
#include "sync/wire.h"

namespace device_sync {
namespace {

constexpr uint32_t kMaxControlBytes = 65'536;

}  // namespace

std::string read_control_str(RecvStream& recv) {
  uint8_t prefix[4];
  labelled("read control u32", [&] { recv.read_exact(prefix); });
  uint32_t length = load_u32(prefix);
  if (length > kMaxControlBytes) throw shell::Error(fmt::format("control string too large: {}", length));
  if (length == 0) return {};
  std::string text(length, '\0');
  labelled("read control str",
           [&] { recv.read_exact(std::span(reinterpret_cast<uint8_t*>(text.data()), text.size())); });
  // Text that is not valid UTF-8 throws here; the encoder does not check, so its callers must pass
  // valid text.
  if (std::optional<std::string> bad = utf8_problem(text))
    throw shell::Error(fmt::format("control str utf8: {}", *bad));
  return text;
}

std::vector<uint8_t> encode_control_frame(std::string_view text) {
  if (text.size() > kMaxControlBytes) throw shell::Error(fmt::format("control string too large: {}", text.size()));
  std::vector<uint8_t> out;
  out.reserve(4 + text.size());
  append_u32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace device_sync
