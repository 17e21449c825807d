#pragma once
// The one HTTP client of the native side (libcurl): every request has a connect time-out and a
// total time-out, every reply body a size cap, loopback hosts bypass proxies, and plain http is
// accepted only for a loopback host unless the caller says otherwise. That rule holds at every
// hop: a redirect is followed only to https, or to plain http where the request itself was
// allowed it (a request to this computer may be sent on to another address of this computer),
// and a refused hop ends the request before anything is sent there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shell {

// The request failed before a reply arrived; what() is the client's own text.
struct HttpError : Error {
  enum class Kind {
    Other,
    Connect,   // no connection came about: unresolved name, refused, unreachable, failed handshake
    Timeout,   // a time-out ran out
    Receive,   // the connection broke while the reply was read
    TooLarge,  // the body grew past max_body_bytes, or announced more (a body read undecoded)
  };
  explicit HttpError(const std::string& text, Kind kind = Kind::Other, long status = 0)
      : Error(text), kind(kind), status(status) {}
  Kind kind;
  long status;  // the reply's status code when its status line had arrived, else 0
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  long connect_timeout_ms = 10'000;
  long total_timeout_ms = 30'000;  // 0 = none (long downloads use low-speed limits instead)
  // Without decode_content, a reply announcing a longer Content-Length fails before its body.
  uint64_t max_body_bytes = 1u << 20;
  bool read_body = true;          // false: the body is discarded unread (status only)
  bool allow_plain_http = false;  // true: http is accepted for any host, not only loopback
  bool follow_redirects = true;
  bool decode_content = true;  // false: the body as sent (a download checks its announced length)
  // true: a status outside 200-299 ends the transfer before its body is read; the status is
  // returned with an empty body (a never-ending error page cannot hold the caller).
  bool body_only_on_success = false;
  // A transfer slower than `low_speed_bytes` per second for `low_speed_seconds` fails.
  long low_speed_bytes = 1;
  long low_speed_seconds = 60;
  // Set: the transfer stops with HttpError "cancelled". Checked per chunk and about once a
  // second while no data arrives, so a cancel also ends a stalled transfer.
  CancelFlag cancel;
};

// A request body: present, the request is a POST with this content type.
struct HttpBody {
  std::string content_type;  // "application/json"
  std::string bytes;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The release server's base address without a trailing "/": TAVESH_RELEASE_BASE_URL when set,
// else the one compiled in (update manifest, catalogue, JMdict and the relay document live there).
std::string release_base_url();
// The GitHub API's and GitHub release downloads' base addresses without a trailing "/":
// TAVESH_GITHUB_API_URL and TAVESH_GITHUB_DOWNLOAD_URL when set, else GitHub's own.
std::string github_api_base_url();
std::string github_download_base_url();

// True for http(s) addresses whose host is localhost, 127.x.x.x or [::1].
bool is_loopback_url(std::string_view url);

// True when the address's host is the marker that a build made without a release server keeps in
// place of one. No request goes there: the client refuses it before any name lookup.
bool is_unconfigured_release_url(std::string_view url);

// GET; throws HttpError on a transport failure, a refused scheme ("refusing to fetch {url}: ..."),
// a refused redirect ("refusing to follow a redirect to {url}: only https (or http on this
// computer) is allowed") or a body above the cap.
HttpResponse http_get(const HttpRequest& request);

// POST of `body`, with the same rules as http_get. A redirect is followed as the client's
// default does (a 301/302/303 turns into a GET); headers such as "Authorization" are sent only
// to the host the request names, never to another host a redirect points at.
HttpResponse http_post(const HttpRequest& request, const HttpBody& body);

// Requests sent one after another through one session share a connection: each reuses the
// one the previous request left open to the same host, where the server keeps it, instead of
// connecting again. Every request keeps the rules and limits of http_get and http_post. Not for
// use from two threads at once.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  HttpResponse get(const HttpRequest& request);
  HttpResponse post(const HttpRequest& request, const HttpBody& body);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// The standard reason phrase of a status code ("Too Many Requests"); empty when it has none.
std::string_view reason_phrase(long code);

// The status code with its standard reason phrase ("429 Too Many Requests"), or the code alone
// when it has none.
std::string status_text(long code);

// Streams a GET body to `on_chunk`. `on_start` receives the status and the announced length
// before the first chunk. Returning false from `on_chunk` stops the transfer (HttpError
// "cancelled"). A body above max_body_bytes stops it too.
struct HttpStream {
  std::function<void(long status, std::optional<uint64_t> content_length)> on_start;
  std::function<bool(std::string_view chunk)> on_chunk;
};
long http_stream(const HttpRequest& request, const HttpStream& stream);

}  // namespace shell
