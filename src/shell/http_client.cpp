/*
 * Performs blocking HTTP requests through curl. Each public call builds a Transfer and hands it to
 * perform, which checks the address, sets the options and runs the transfer. During the run curl
 * calls on_header, on_write and on_progress, which share that Transfer; a callback that ends the
 * transfer early notes its reason there, and perform then turns the reason into a plain status or
 * an HttpError. http_get, http_post and HttpSession gather the body in memory, while http_stream
 * passes it on in chunks. A session differs from the single calls only in keeping its curl handle,
 * and so its connections, between requests.
 */
#include "shell/http_client.h"

#include <strings.h>

#include <cstdlib>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "shell/brand.h"
#include "shell/curl_library.h"
#include "shell/unicode.h"

namespace shell {

namespace {

// The environment is read at each call, and a variable set to nothing counts as unset. Trailing
// slashes go, so a caller can append "/path" without doubling them: a base ending in "8080//" ends
// in "8080".
std::string base_url(const char* variable, std::string_view fallback) {
  std::string base(fallback);
  if (const char* env = std::getenv(variable); env && *env) base = env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string release_base_url() { return base_url("TAVESH_RELEASE_BASE_URL", brand::kReleaseBaseUrl); }
std::string github_api_base_url() { return base_url("TAVESH_GITHUB_API_URL", brand::kGithubApiBase); }
std::string github_download_base_url() { return base_url("TAVESH_GITHUB_DOWNLOAD_URL", brand::kGithubDownloadBase); }

namespace {

// These deleters let unique_ptr release curl's objects on every way out, exceptions included. They
// are types of their own because the release functions are reached through curl_library().
struct CurlDeleter {
  void operator()(CURL* c) const { curl_library().easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_library().slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_library().url_cleanup(u); }
};

// The state of one request, which curl's callbacks receive as a raw pointer, so it must outlive
// easy_perform. Curl reports a stop by on_write or on_header only as a write error; the flags here
// keep the actual reason. Nothing resets the counters and flags, so each request needs a new one.
struct Transfer {
  const HttpStream* stream = nullptr;
  CURL* curl = nullptr;
  uint64_t cap = 0;
  // Counts the bytes on_write is given, including the chunk that crosses the cap.
  uint64_t received = 0;
  bool started = false;
  bool over_cap = false;
  bool stopped = false;
  bool read_body = true;
  bool raw_body = false;  // not decoded: the announced length is the length of what we keep
  bool length_checked = false;
  bool body_only_on_success = false;
  bool refused_status = false;
  // Set when the body is gathered in memory; null when a stream takes the chunks instead.
  std::string* sink = nullptr;
  CancelFlag cancel;
  bool cancelled = false;
  // Which addresses a redirect may lead to (see hop_allowed), and the one refused, if any.
  bool start_loopback = false;
  bool allow_plain_http = false;
  // Doubles as the flag: perform treats any text here as a refused redirect.
  std::string refused_redirect;
};

// Gives the stream its status and length before the first chunk. Both on_write and perform call
// it, and `started` keeps on_start from running twice.
void start_once(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.stream || !t.stream->on_start) return;
  long status = 0;
  curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_library().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.stream->on_start(status, length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
}

// False when the reply announces more than the cap: it is refused before its body is read, so a
// huge reply costs neither the time nor the memory of reading up to the cap. A length that fits
// is reserved at once, so the body is not copied again each time its buffer would grow.
bool announced_length_fits(Transfer& t) {
  // Set before any result is known, so the check runs on the first chunk only, even when no length
  // was announced.
  t.length_checked = true;
  if (!t.raw_body) return true;  // a compressed length says little about the decoded size
  curl_off_t length = -1;
  curl_library().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return true;
  // A length equal to the cap fits: with a cap of 1000, a reply of 1000 is read and one of 1001 is
  // refused.
  if (static_cast<uint64_t>(length) > t.cap) return false;
  if (t.sink) t.sink->reserve(static_cast<size_t>(length));
  return true;
}

// Returning anything but the chunk's size makes curl end the transfer with CURLE_WRITE_ERROR. The
// order of the checks matters: an unwanted status is refused before start_once, so on_start never
// hears of it, and the size checks come before any byte is stored or passed on.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t.read_body) return 0;  // status is known; stop without reading
  if (t.body_only_on_success && !t.started) {
    long status = 0;
    curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      t.refused_status = true;
      return 0;
    }
  }
  start_once(t);
  if (is_cancelled(t.cancel)) {
    t.cancelled = true;
    return 0;
  }
  if (!t.length_checked && !announced_length_fits(t)) {
    t.over_cap = true;
    return 0;
  }
  // Still needed after the length check, since a reply may announce no length or be compressed.
  // The chunk that crosses the cap is dropped whole: with a cap of 1000, chunks of 600 and 400
  // pass, and one more byte ends the transfer.
  t.received += n;
  if (t.received > t.cap) {
    t.over_cap = true;
    return 0;
  }
  if (t.sink) t.sink->append(data, n);
  // The view points into curl's buffer, so on_chunk must copy what it wants to keep. Its false
  // return stops the transfer, which perform reports as cancelled.
  if (t.stream && t.stream->on_chunk && !t.stream->on_chunk(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

// Called while data flows and about once a second while none does.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes curl abort. This catches a cancel while connecting or waiting, when
  // on_write is not called.
  auto& t = *static_cast<Transfer*>(user);
  if (!is_cancelled(t.cancel)) return 0;
  t.cancelled = true;
  return 1;
}

// Declared ahead because hop_allowed needs it before its definition below.
std::string host_of(std::string_view url, std::string* scheme);

// The rule a request's own address passes, applied to every address a redirect leads to:
// https, or plain http only where the caller allows it anywhere or where both the request and
// the hop stay on this computer. A reply from a loopback stand-in must not send a request (and
// its headers) out over plain http.
bool hop_allowed(const Transfer& t, const std::string& url) {
  std::string scheme;
  host_of(url, &scheme);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  return t.allow_plain_http || (t.start_loopback && is_loopback_url(url));
}

// `location` read against the address that answered with it; empty when it does not resolve.
std::string resolve_location(const char* base, std::string_view location) {
  const CurlLibrary& curl = curl_library();
  std::unique_ptr<CURLU, UrlDeleter> u(curl.url());
  // Setting a whole URL twice makes curl resolve the second against the first: a base path of /x/y
  // and a location of "../z" give /z.
  if (curl.url_set(u.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return {};
  if (curl.url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) return {};
  char* text = nullptr;
  if (curl.url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  std::string resolved = text;
  // The text was allocated by curl, so curl's own free must release it.
  curl.free(text);
  return resolved;
}

// Sees every header line of every reply, redirects included, before curl acts on it: a Location
// that leads somewhere the request may not go ends the transfer before anything is sent there.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  constexpr std::string_view kLocation = "location:";
  // Header names ignore case, and the line has no terminating zero, hence the length test and the
  // bounded comparison.
  if (line.size() < kLocation.size() || ::strncasecmp(line.data(), kLocation.data(), kLocation.size()) != 0) return n;
  long status = 0;
  curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // Location may also come with other statuses, such as 201, where curl does not follow it.
  if (status < 300 || status > 399) return n;
  line.remove_prefix(kLocation.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  const char* base = nullptr;
  // The address of the current hop, not of the original request, so a relative Location in a
  // second redirect resolves correctly. Curl owns this string.
  curl_library().easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &base);
  std::string target = resolve_location(base ? base : "", line);
  if (!target.empty() && hop_allowed(t, target)) return n;
  t.refused_redirect = target.empty() ? std::string(line) : target;
  return 0;
}

// Returns the host without its port, or nothing when the address can't be parsed; `scheme` is then
// left untouched, so callers pass in an empty one. An IPv6 host keeps its brackets.
std::string host_of(std::string_view url, std::string* scheme) {
  const CurlLibrary& curl = curl_library();
  std::unique_ptr<CURLU, UrlDeleter> u(curl.url());
  if (curl.url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  char* part = nullptr;
  std::string host;
  if (curl.url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl.free(part);
  }
  if (scheme && curl.url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    *scheme = part;
    curl.free(part);
  }
  return host;
}

// Connect groups the failures to reach the server or agree on TLS, Receive those where the reply
// broke off. Timeout covers the connect limit, the total limit and a stalled transfer alike.
HttpError::Kind error_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return HttpError::Kind::Receive;
    default:
      return HttpError::Kind::Other;
  }
}

// `reused`: a handle of a session, reset to no options and keeping its open connections; none:
// a handle of this request alone.
long perform(const HttpRequest& req, Transfer& t, const HttpBody* body = nullptr, CURL* reused = nullptr) {
  // The address is judged before a handle is made or reset. One that can't be parsed has no scheme
  // and is refused here too.
  std::string scheme;
  std::string host = host_of(req.url, &scheme);
  bool loopback = is_loopback_url(req.url);
  if (scheme != "https" && !(scheme == "http" && (loopback || req.allow_plain_http)))
    throw HttpError(fmt::format("refusing to fetch {}: only https (or http on this computer) is allowed", req.url));
  if (is_unconfigured_release_url(req.url))
    throw HttpError("this build has no release server configured", HttpError::Kind::Connect);

  const CurlLibrary& api = curl_library();
  std::unique_ptr<CURL, CurlDeleter> own;
  if (reused) {
    // Clears the last request's options, among them its body and its pointers to a Transfer and
    // error buffer that no longer exist.
    api.easy_reset(reused);
  } else {
    own.reset(api.easy_init());
    if (!own) throw HttpError("could not start an HTTP request");
  }
  CURL* c = reused ? reused : own.get();
  t.curl = c;
  // Curl writes its detailed message here during the transfer; it stays empty when there is none.
  char error[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (body)
    headers.reset(api.slist_append(headers.release(), fmt::format("Content-Type: {}", body->content_type).c_str()));
  for (const auto& [name, value] : req.headers) {
    std::string line = fmt::format("{}: {}", name, value);
    // slist_append returns the head of the list, usually the same pointer it was given, so the
    // owner must release it first or reset would free a list still in use.
    headers.reset(api.slist_append(headers.release(), line.c_str()));
  }
  api.easy_setopt(c, CURLOPT_URL, req.url.c_str());
  if (body) {
    // The explicit size lets the body hold zero bytes. Curl does not copy POSTFIELDS, so `body`
    // must live until easy_perform returns.
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->bytes.size()));
    api.easy_setopt(c, CURLOPT_POSTFIELDS, body->bytes.data());
  } else {
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // Keeps curl from using signals for its timeouts, which would disturb a process with several
  // threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  if (req.total_timeout_ms > 0) api.easy_setopt(c, CURLOPT_TIMEOUT_MS, req.total_timeout_ms);
  // Long downloads have no total limit; a stalled one still ends.
  api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
  // The transfer ends as timed out once it has stayed below low_speed_bytes per second for this
  // many seconds.
  api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, req.low_speed_seconds);
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Curl can only filter hops by scheme. For a loopback request that lets http through to any
  // host, and on_header narrows it to this computer.
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, (loopback || req.allow_plain_http) ? "http,https" : "https");
  // A proxy set in the environment must not receive requests meant for this computer.
  api.easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  api.easy_setopt(c, CURLOPT_USERAGENT, "Varnook/1.3.0");
  // Curl then decodes the body before on_write sees it, so the cap applies to the decoded size.
  if (req.decode_content) api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (headers) api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  t.start_loopback = loopback;
  t.allow_plain_http = req.allow_plain_http;
  // Without following, a 3xx reply is simply returned as the status and its Location needs no
  // check.
  if (req.follow_redirects) {
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  }
  t.cancel = req.cancel;
  t.body_only_on_success = req.body_only_on_success;
  t.raw_body = !req.decode_content;
  if (t.cancel) {
    // Curl leaves progress calls off by default, and on_progress would never run.
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }

  // Blocks until the transfer ends; the callbacks run on this thread meanwhile.
  CURLcode rc = api.easy_perform(c);
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Comes first because the status is then a 3xx: with body_only_on_success, the tests below would
  // return it as an ordinary answer and hide the refusal.
  if (!t.refused_redirect.empty())
    throw HttpError(fmt::format("refusing to follow a redirect to {}: only https (or http on this computer) is allowed",
                                t.refused_redirect));
  // on_write stopped on purpose once the status was known, so this write error is a success.
  if (rc == CURLE_WRITE_ERROR && (!t.read_body || t.refused_status) && status > 0) {
    if (t.sink) t.sink->clear();
    return status;
  }
  // Catches an unwanted status whose reply had no body, such as a bare 404, where on_write never
  // ran. It also precedes the rc test, so a connection that fails after the status arrived still
  // yields that status.
  if (t.body_only_on_success && (status < 200 || status > 299) && status > 0) {
    if (t.sink) t.sink->clear();
    return status;
  }
  // Tested before rc, which would only say that writing failed.
  if (t.over_cap)
    throw HttpError(fmt::format("the reply is larger than {} bytes", t.cap), HttpError::Kind::TooLarge, status);
  if (t.stopped || t.cancelled) throw HttpError("cancelled", HttpError::Kind::Other, status);
  if (rc != CURLE_OK)
    throw HttpError(error[0] ? std::string(error) : std::string(api.easy_strerror(rc)), error_kind(rc), status);
  // A reply without a body never reached on_write, so the stream gets its on_start here.
  start_once(t);
  return status;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  std::string scheme;
  std::string host = host_of(url, &scheme);
  if (scheme != "http" && scheme != "https") return false;
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Only the host is compared, ignoring case, so any path or port on the marker host counts as
// unconfigured.
bool is_unconfigured_release_url(std::string_view url) {
  return lower_case(host_of(url, nullptr)) == lower_case(brand::kReleaseBaseMarker);
}

namespace {

// Holds the whole body in memory, up to max_body_bytes. A status such as 404 is returned, not
// thrown; HttpError means that the request was refused or the exchange failed.
HttpResponse exchange(const HttpRequest& request, const HttpBody* body, CURL* reused) {
  HttpResponse response;
  Transfer t;
  t.cap = request.max_body_bytes;
  t.read_body = request.read_body;
  t.sink = &response.body;
  response.status = perform(request, t, body, reused);
  return response;
}

}  // namespace

// The handle lives for this call alone, so its connection is not kept for the next one.
HttpResponse http_get(const HttpRequest& request) { return exchange(request, nullptr, nullptr); }

HttpResponse http_post(const HttpRequest& request, const HttpBody& body) { return exchange(request, &body, nullptr); }

struct HttpSession::Handle {
  std::unique_ptr<CURL, CurlDeleter> curl;

  CURL* get() {
    // Made at the first request. If that fails the pointer stays null, and the next request tries
    // again.
    if (!curl) curl.reset(curl_library().easy_init());
    if (!curl) throw HttpError("could not start an HTTP request");
    return curl.get();
  }
};

HttpSession::HttpSession() : handle_(std::make_unique<Handle>()) {}
// Defined here because destroying the unique_ptr needs the complete Handle type.
HttpSession::~HttpSession() = default;

// Both methods use the one handle without a lock, and curl allows a handle a single transfer at a
// time, so calls on a session must not overlap.
HttpResponse HttpSession::get(const HttpRequest& request) { return exchange(request, nullptr, handle_->get()); }

HttpResponse HttpSession::post(const HttpRequest& request, const HttpBody& body) {
  return exchange(request, &body, handle_->get());
}

// The views point at string literals and stay valid; an unlisted code gives an empty one.
std::string_view reason_phrase(long code) {
  static const std::map<long, std::string_view> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = kPhrases.find(code);
  return it == kPhrases.end() ? std::string_view() : it->second;
}

// 404 gives "404 Not Found"; a code without a phrase, such as 599, gives just "599".
std::string status_text(long code) {
  std::string_view phrase = reason_phrase(code);
  return phrase.empty() ? fmt::format("{}", code) : fmt::format("{} {}", code, phrase);
}

// `stream` is used only until this returns. Chunks may already have been delivered when it throws,
// for instance at the cap, so the caller must be ready to discard a partial body.
long http_stream(const HttpRequest& request, const HttpStream& stream) {
  Transfer t;
  t.cap = request.max_body_bytes;
  t.stream = &stream;
  return perform(request, t);
}

}  // namespace shell
