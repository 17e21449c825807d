// The ticket's text form and the address and relay URL texts around it.
#include <arpa/inet.h>

#include <charconv>

#include <fmt/format.h>

#include "shell/shell.h"
#include "sync/transport/transport.h"

namespace device_sync::transport {
namespace {

constexpr std::string_view kTicketPrefix = "tvt1";
constexpr uint8_t kTicketVersion = 1;

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

[[noreturn]] void bad_ticket(std::string_view why) { throw shell::Error(fmt::format("bad ticket: {}", why)); }

// A cursor over the decoded ticket. The spans it returns point into `data`, so the underlying
// vector must outlive them.
struct Reader {
  std::span<const uint8_t> data;
  size_t pos = 0;
  std::span<const uint8_t> take(size_t n) {
    // `pos` never passes the end, so the subtraction cannot wrap, whereas `pos + n` would need its
    // own overflow check.
    if (data.size() - pos < n) bad_ticket("too short");
    auto part = data.subspan(pos, n);
    pos += n;
    return part;
  }
  uint8_t u8() { return take(1)[0]; }
  uint16_t u16() {
    auto b = take(2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
  }
};

}  // namespace

// IPv6 text is bracketed so that its own colons cannot be confused with the one before the port.
std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return v6 ? fmt::format("[{}]:{}", text, port) : fmt::format("{}:{}", text, port);
}

// With no relay and one IPv4 address the raw form is 1 + 32 + 2 + 1 + 7 = 43 bytes, which makes 69
// base-32 characters, or 73 with the prefix.
std::string encode_ticket(const Ticket& ticket) {
  std::vector<uint8_t> raw;
  raw.push_back(kTicketVersion);
  raw.insert(raw.end(), ticket.id.begin(), ticket.id.end());
  const std::string relay = ticket.relay_url.value_or("");
  // The length field and the bytes after it use the same cap of 65535; if they differed, the
  // decoder would misread everything that follows.
  put_u16(raw, static_cast<uint16_t>(std::min<size_t>(relay.size(), 0xffff)));
  raw.insert(raw.end(), relay.begin(), relay.begin() + std::min<size_t>(relay.size(), 0xffff));
  // The count is a single byte, so addresses past the 255th are left out.
  const size_t count = std::min<size_t>(ticket.addresses.size(), 255);
  raw.push_back(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const SocketAddress& a = ticket.addresses[i];
    raw.push_back(a.v6 ? 6 : 4);
    raw.insert(raw.end(), a.bytes.begin(), a.bytes.begin() + (a.v6 ? 16 : 4));
    put_u16(raw, a.port);
  }
  return std::string(kTicketPrefix) + base32_encode(raw);
}

Ticket decode_ticket(std::string_view text) {
  if (!text.starts_with(kTicketPrefix)) bad_ticket("unknown prefix");
  auto raw = base32_decode(text.substr(kTicketPrefix.size()));
  if (!raw) bad_ticket("not base-32");
  Reader r{*raw};
  if (r.u8() != kTicketVersion) bad_ticket("unknown version");
  Ticket ticket;
  auto id = r.take(32);
  std::copy(id.begin(), id.end(), ticket.id.begin());
  // The round trip through hex reuses parse_endpoint_id's curve point check on the raw bytes.
  if (!parse_endpoint_id(id_hex(ticket.id))) bad_ticket("invalid endpoint id");
  auto relay = r.take(r.u16());
  // No relay and an empty relay URL are the same bytes on the wire, and both decode to nullopt.
  if (!relay.empty()) ticket.relay_url = std::string(relay.begin(), relay.end());
  const uint8_t count = r.u8();
  for (uint8_t i = 0; i < count; ++i) {
    SocketAddress a;
    const uint8_t family = r.u8();
    if (family != 4 && family != 6) bad_ticket("unknown address family");
    a.v6 = family == 6;
    auto bytes = r.take(a.v6 ? 16 : 4);
    std::copy(bytes.begin(), bytes.end(), a.bytes.begin());
    a.port = r.u16();
    ticket.addresses.push_back(a);
  }
  if (r.pos != raw->size()) bad_ticket("trailing bytes");
  return ticket;
}

std::pair<std::string, uint16_t> relay_host_port(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("tcp://")) rest = url.substr(6);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else throw shell::Error(fmt::format("unsupported relay url {}", url));
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) throw shell::Error(fmt::format("relay url {} has no port", url));
  std::string host(rest.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  uint16_t port = 0;
  auto digits = rest.substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars reports a value beyond 16 bits, such as 70000, as an error, and the `end` test
  // refuses trailing characters.
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || host.empty()) {
    throw shell::Error(fmt::format("relay url {} has no valid host and port", url));
  }
  return {host, port};
}

}  // namespace device_sync::transport
