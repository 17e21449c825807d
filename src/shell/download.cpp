/*
 * Streams an HTTP body into a side file while hashing it, and renames that file into place once
 * size and digest have passed. The HTTP client drives one Transfer through two callbacks: start
 * records the status and announced length, and chunk writes, hashes, counts and reports progress.
 * A failure inside a callback is stored in the Transfer, and download_to_file turns it into a
 * DownloadError once the client has thrown. The commit comes last, so a throw before it leaves the
 * destination as it was.
 */
#include "shell/download.h"

#include <memory>

#include <fmt/format.h>

#include "shell/atomic_file.h"
#include "shell/digest.h"
#include "shell/http_client.h"

namespace shell {
namespace {

// Downloads name a code without a standard phrase as "<unknown status code>".
std::string status_with_phrase(long code) {
  std::string_view phrase = reason_phrase(code);
  return fmt::format("{} {}", code, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// Folds case in `expected` only, so `actual` must already be lower case: expected "AB" matches
// actual "ab", but expected "ab" does not match actual "AB".
bool same_hex(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != actual[i]) return false;
  }
  return true;
}

// Dereferences expected_length, so callers test it first. `more` marks a transfer stopped
// part-way, when `got` is a lower bound and not the body's full size.
std::string size_mismatch(const DownloadRequest& request, uint64_t got, bool more) {
  return fmt::format(
      "size check failed for {}: expected {} bytes, got {}{}. The downloaded file has been deleted; please retry.",
      request.label, *request.expected_length, more ? "at least " : "", got);
}

// The state the client's callbacks share. They run inside curl, so nothing may throw out of
// them: a failure is kept here and the chunk refused, which ends the transfer.
struct Transfer {
  const DownloadRequest* request = nullptr;
  AtomicFileOptions side_options;
  // Null until the first accepted chunk, so a refused status creates no file.
  std::unique_ptr<AtomicFile> side;
  Sha256 digest;
  std::optional<uint64_t> total;
  uint64_t received = 0;
  long status = 0;
  // Starts below zero so that 0 percent counts as a change and is reported.
  int64_t last_percent = -1;
  uint64_t last_mib = 0;
  // Separates a host that never answered from a transfer that broke off later; the two get
  // different error texts.
  bool answered = false;
  bool cancelled = false;
  std::optional<std::string> failure;  // the side file or a callback failed

  void start(long code, std::optional<uint64_t> length) {
    answered = true;
    status = code;
    if (status < 200 || status > 299) return;
    // A length of zero is treated as unknown, because report divides by the total. The on_start
    // callback still receives the length as announced.
    total = length && *length > 0 ? length : std::nullopt;
    if (!request->on_start) return;
    try {
      request->on_start(length);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }

  bool chunk(std::string_view bytes) {
    // The body of a non-2xx answer is refused at its first chunk, so an error page never reaches
    // the side file.
    if (status < 200 || status > 299 || failure) return false;
    if (is_cancelled(request->cancel)) {
      cancelled = true;
      return false;
    }
    // Tested before writing: with 100 bytes expected and 90 received, a chunk of 20 is refused
    // whole and reported as "at least 110".
    if (request->expected_length && received + bytes.size() > *request->expected_length) {
      failure = size_mismatch(*request, received + bytes.size(), true);
      return false;
    }
    try {
      if (!side) side = std::make_unique<AtomicFile>(request->destination, side_options);
      side->write(bytes);
      digest.update(bytes);
      // Counted after the write and the hash have succeeded, so `received` matches what both have
      // taken in.
      received += bytes.size();
      report();
    } catch (const std::exception& e) {
      failure = e.what();
      return false;
    }
    return true;
  }

  void report() {
    if (!request->on_progress) return;
    if (total) {
      // Integer division rounds down: 1999 of 2000 bytes gives 99, and 100 appears only once all
      // 2000 are in.
      auto percent = static_cast<int64_t>(received * 100 / *total);
      if (percent == last_percent) return;
      last_percent = percent;
    } else {
      // The shift gives whole MiB: 1,572,864 bytes give 1. The first report therefore comes at 1
      // MiB, not at the first chunk.
      uint64_t mib = received >> 20;
      if (mib == last_mib) return;
      last_mib = mib;
    }
    request->on_progress(received, total);
  }
};

}  // namespace

DownloadResult download_to_file(const DownloadRequest& request) {
  // Without a colon the whole text becomes the scheme, so "example.com/x" is refused here, before
  // any request.
  std::string scheme = request.url.substr(0, request.url.find(':'));
  if (scheme != "https" && !(scheme == "http" && is_loopback_url(request.url)))
    throw DownloadError("Network error: plain http is allowed only for loopback hosts");

  // The stream callbacks capture this by reference, so it has to outlive the http_stream call.
  Transfer t;
  t.request = &request;
  t.side_options.mode = 0644;
  t.side_options.side_name =
      request.side_name.empty() ? request.destination.filename().string() + ".part" : request.side_name;

  HttpRequest http;
  http.url = request.url;
  http.headers = request.headers;
  http.connect_timeout_ms = request.connect_timeout_ms;
  http.total_timeout_ms = 0;
  http.max_body_bytes = request.max_bytes;
  // Content stays as sent, so the count and the digest cover the same bytes that the announced
  // length describes.
  http.decode_content = false;
  http.low_speed_bytes = request.low_speed_bytes;
  http.low_speed_seconds = request.low_speed_seconds;
  http.cancel = request.cancel;
  HttpStream stream;
  stream.on_start = [&](long status, std::optional<uint64_t> length) { t.start(status, length); };
  stream.on_chunk = [&](std::string_view bytes) { return t.chunk(bytes); };

  long status = 0;
  try {
    status = http_stream(http, stream);
  } catch (const HttpError& e) {
    // The client reports a refused chunk as its own error, so the real cause is looked up in the
    // Transfer first. Cancel wins, then a bad status, then a stored failure; the client's text
    // serves only when none of these explains the end.
    if (t.cancelled || is_cancelled(request.cancel)) throw DownloadError("cancelled");
    if (t.answered && (t.status < 200 || t.status > 299))
      throw DownloadError(fmt::format("Download failed: HTTP {}", status_with_phrase(t.status)), t.status);
    if (t.failure) throw DownloadError(*t.failure, 0, t.received);
    if (!t.answered) throw DownloadError(fmt::format("Network error: {}", e.what()));
    throw DownloadError(e.what(), 0, t.received);
  }
  // A refused status with an empty body never calls chunk, so the client can return normally and
  // the status needs this second test.
  if (status < 200 || status > 299)
    throw DownloadError(fmt::format("Download failed: HTTP {}", status_with_phrase(status)), status);
  if (is_cancelled(request.cancel)) throw DownloadError("cancelled");

  try {
    // With no chunk there is no side file yet; creating it here lets an empty body pass through
    // the same checks and commit as any other.
    if (!t.side) t.side = std::make_unique<AtomicFile>(request.destination, t.side_options);  // an empty body
  } catch (const Error& e) {
    throw DownloadError(e.what());
  }
  std::string actual = t.digest.hex();
  // Only a short body can fail here, as chunk has already refused an overlong one: 80 of 100
  // expected bytes gives "got 80".
  if (request.expected_length && t.received != *request.expected_length)
    throw DownloadError(size_mismatch(request, t.received, false));
  if (request.expected_sha256 && !same_hex(*request.expected_sha256, actual)) {
    fmt::print(stderr, "[verify] {}: SHA-256 mismatch \u2014 expected {}, got {}; deleting {}\n", request.label,
               *request.expected_sha256, actual, t.side->side_path().string());
    throw DownloadError(fmt::format(
        "integrity check failed for {}: expected SHA-256 {}, got {}. The downloaded file has been deleted; please "
        "retry.",
        request.label, *request.expected_sha256, actual));
  }
  try {
    // Runs only after both checks, since this step makes the file visible at the destination. An
    // Error is rethrown as DownloadError so that callers handle one type.
    t.side->commit();
  } catch (const Error& e) {
    throw DownloadError(e.what());
  }
  return {t.received, actual};
}

}  // namespace shell
