/*
 * Finds a newer release and replaces the running installation with it. Updater::check fetches the
 * manifest, has read_manifest judge it and keeps an accepted offer under a fresh id;
 * download_and_install takes that id back, downloads the archive, runs verify_minisign over it and
 * only then lets install_archive unpack and swap. That order matters: nothing is extracted before
 * the signature and the signed file name have passed. The offers and their id counter are the
 * state that changes between calls, guarded by one mutex that is not held during network or disk
 * work. Failures reach the caller as Error texts.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "shell/archive.h"
#include "shell/brand.h"
#include "shell/digest.h"
#include "shell/download.h"
#include "shell/http_client.h"
#include "shell/os_error.h"
#include "shell/unicode.h"

namespace shell {
namespace {

constexpr uint64_t kManifestCap = 1u << 20;
// Caps the archive as downloaded, 1 GiB; download_and_install allows four times that, 4 GiB, for
// what it unpacks to.
constexpr uint64_t kDownloadCap = 1ull << 30;
// Must lie at the top of both the running folder and the unpacked one: install_archive and
// download_and_install test the first, unpack_beside the second.
constexpr const char* kInstallMarker = ".varnook-install";
constexpr const char* kTarget = "linux-x86_64";
constexpr const char* kNotSelfContained =
    "self-update is not available for this installation; update it with the system package manager";

// An empty `pre` means a full release, which compare_pre ranks above each pre-release of the same
// three numbers.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

// Accepts digits only, without a sign or a leading zero: "0" and "10" pass, "", "01" and "1a" do
// not. compare_pre uses the same answer to tell numeric identifiers from alphanumeric ones, so
// loosening the rule would also change the ranking. After false, `out` holds no usable value.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata has no rank, so it goes first: "1.2.3+b5" compares equal to "1.2.3", and a
  // hyphen inside the metadata cannot be taken for a pre-release.
  text = text.substr(0, text.find('+'));
  SemVer v;
  // Only the first hyphen separates: "1.2.0-rc-1.2" gives the core "1.2.0" and the identifiers
  // "rc-1" and "2".
  size_t dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    size_t start = 0;
    // Runs once more after the last dot, so that "rc." and "rc..1" yield an empty identifier and
    // are refused.
    for (;;) {
      size_t dot = pre.find('.', start);
      std::string part(pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (part.empty()) return std::nullopt;
      v.pre.push_back(part);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  size_t d1 = core.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);  // a release ranks above
  // The first differing identifier decides. For "rc.2" against "rc.11" the first pair is equal and
  // the second compares 2 with 11 as numbers, giving -1; compared as text, "11" would have come
  // first.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    uint64_t x, y;
    bool xn = parse_number(a[i], x), yn = parse_number(b[i], y);
    // x and y are read only when both parses succeeded, the one case in which both hold a whole
    // number.
    if (xn && yn) {
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  // With all shared identifiers equal the longer list ranks higher: "rc" is below "rc.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Key and signature texts may come wrapped or with a final line feed, which the shell's
// decoder refuses; blanks carry nothing in Base64, so they are dropped first.
std::string decode_key_text(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') compact += c;
  std::optional<std::string> bytes = base64_decode(compact);
  if (!bytes) throw Error("the update signature or key is not valid Base64");
  return *std::move(bytes);
}

// Being [[noreturn]] lets verify_minisign leave `ok` unset in the branch for an unknown algorithm.
[[noreturn]] void bad_signature(std::string_view why) {
  throw Error(fmt::format("the update signature is not valid: {}", why));
}

// The trusted comment names the signed file as "file:<name>" followed by a blank or the end.
bool names_file(std::string_view comment, std::string_view name) {
  std::string needle = fmt::format("file:{}", name);
  // A hit inside a longer word does not count, and the search goes on behind it: for "app.tar.gz"
  // the comment "file:app.tar.gz.old file:app.tar.gz" fails at the first hit, which is followed by
  // a dot, and passes at the second.
  for (size_t at = comment.find(needle); at != std::string_view::npos; at = comment.find(needle, at + 1)) {
    bool starts = at == 0 || comment[at - 1] == ' ' || comment[at - 1] == '\t';
    size_t end = at + needle.size();
    bool ends = end == comment.size() || comment[end] == ' ' || comment[end] == '\t';
    if (starts && ends) return true;
  }
  return false;
}

// Names the file on disk and also the name the signature must carry, so download_update and
// verify_minisign have to derive it the same way. "a/b/app-1.2.tar.gz?x=1" gives "app-1.2.tar.gz";
// without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
std::string file_name_of_url(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  std::string name(path.substr(path.rfind('/') + 1));
  bool safe = !name.empty() && name != "." && name != "..";
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) safe = false;
  return safe ? name : "update.tar.gz";
}

// The text of a member that may be missing or null (empty then); any other value makes the
// manifest unreadable.
std::string optional_text(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string()) throw Error(fmt::format("failed to deserialize update response: `{}` is not a text", key));
  return it->get<std::string>();
}

}  // namespace

std::string update_endpoint() { return release_base_url() + "/latest.json"; }

bool version_is_newer(std::string_view candidate, std::string_view current) {
  auto a = parse_semver(candidate);
  auto b = parse_semver(current);
  // A version that does not parse on either side counts as not newer, so an unreadable current
  // version leads to no offer instead of an error.
  if (!a || !b) return false;
  if (a->major != b->major) return a->major > b->major;
  if (a->minor != b->minor) return a->minor > b->minor;
  if (a->patch != b->patch) return a->patch > b->patch;
  return compare_pre(a->pre, b->pre) > 0;
}

std::optional<UpdateOffer> read_manifest(std::string_view text, std::string_view current) {
  // Read with the depth limit of anything from outside: the document is copied into the offer and
  // written out to the page, and both recurse once per level.
  Json doc;
  try {
    doc = parse_json(text);
  } catch (const Error& e) {
    throw Error(fmt::format("failed to deserialize update response: {}", e.what()));
  }
  if (!doc.is_object()) throw Error("failed to deserialize update response: expected a JSON object");
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string() || !parse_semver(version->get<std::string>()))
    throw Error("failed to deserialize update response: `version` is not a semantic version");
  UpdateOffer offer;
  offer.version = version->get<std::string>();
  // Decided before the other members are looked at: a manifest for the current or an older version
  // is accepted even without `url` or `signature`.
  if (!version_is_newer(offer.version, current)) return std::nullopt;
  offer.date = optional_text(doc, "pub_date");
  offer.body = optional_text(doc, "notes");
  offer.raw = doc;

  // Points into `doc`, either at the document itself or at the entry for this platform. Both
  // members come from the one chosen object, so a platform entry without a signature is an error
  // and does not borrow the top-level one.
  const Json* source = &doc;
  auto platforms = doc.find("platforms");
  if (platforms != doc.end() && platforms->is_object() && platforms->contains(kTarget) &&
      (*platforms)[kTarget].is_object())
    source = &(*platforms)[kTarget];
  auto url = source->find("url");
  if (url == source->end() || !url->is_string()) throw Error("the `url` field was not set on the updater response");
  auto signature = source->find("signature");
  if (signature == source->end() || !signature->is_string())
    throw Error("the `signature` field was not set on the updater response");
  offer.url = url->get<std::string>();
  offer.signature = signature->get<std::string>();
  return offer;
}

void verify_minisign(const std::filesystem::path& file, std::string_view file_name, std::string_view signature_b64,
                     std::string_view pubkey_b64) {
  // sodium_init answers 1 when the library was already started, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw Error("the signature library could not start");
  // Public key: "untrusted comment: ..." then Base64 of "Ed" ‖ key id (8) ‖ key (32).
  const std::string key_text = decode_key_text(pubkey_b64);
  // The lines are views into key_text, which therefore has to outlive them; the same holds for
  // sig_text below. The Base64 is nested: the outer layer gives this text, and its second line is
  // decoded again.
  std::vector<std::string_view> key_lines = split_lines(key_text);
  if (key_lines.size() < 2) bad_signature("the public key is malformed");
  std::string key = decode_key_text(key_lines[1]);
  if (key.size() != 42 || key.compare(0, 2, "Ed") != 0) bad_signature("the public key is malformed");

  // Signature: untrusted comment, Base64 of alg (2) ‖ key id (8) ‖ signature (64), trusted
  // comment, Base64 of the global signature (64).
  const std::string sig_text = decode_key_text(signature_b64);
  std::vector<std::string_view> sig_lines = split_lines(sig_text);
  if (sig_lines.size() < 4) bad_signature("the signature is malformed");
  std::string sig = decode_key_text(sig_lines[1]);
  const std::string prefix = "trusted comment: ";
  if (sig.size() != 74 || sig_lines[2].rfind(prefix, 0) != 0) bad_signature("the signature is malformed");
  std::string trusted(sig_lines[2].substr(prefix.size()));
  std::string global = decode_key_text(sig_lines[3]);
  if (global.size() != 64) bad_signature("the signature is malformed");
  // Bytes 2 to 9 of both hold the key id. This comparison only gives a clearer message for the
  // wrong key; the proof is in the two signature checks below.
  if (sig.compare(2, 8, key, 2, 8) != 0) bad_signature("it was made with another key");

  // Skips the algorithm and the key id, 2 + 8 bytes. The size checks above guarantee the 32 key
  // bytes and 64 signature bytes that libsodium reads from here.
  const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
  const auto* detached = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(fmt::format("cannot read the downloaded update {}", file.string()));
  int ok;
  // "ED" signs the BLAKE2b digest of the file, 64 bytes long, so the file can be hashed in 64 KiB
  // pieces without being held in memory.
  if (sig.compare(0, 2, "ED") == 0) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    // The last, short read sets the fail state but still delivers bytes, so gcount keeps the loop
    // going for it; the next read delivers none and ends it.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buf.data()), static_cast<size_t>(in.gcount()));
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    ok = crypto_sign_verify_detached(detached, digest, sizeof digest, pk);
  } else if (sig.compare(0, 2, "Ed") == 0) {
    // "Ed" signs the file's bytes themselves, so the whole file has to be in memory for the single
    // verify call.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ok = crypto_sign_verify_detached(detached, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), pk);
  } else {
    bad_signature("unknown signature algorithm");
  }
  if (ok != 0) bad_signature("the file does not match its signature");

  // The global signature covers the 64 signature bytes followed by the comment without its
  // "trusted comment: " prefix. Until it passes, `trusted` is unproven text, which is why
  // names_file is asked last.
  std::string signed_comment = sig.substr(10, 64) + trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  pk) != 0)
    bad_signature("the trusted comment was altered");
  // A validly signed older release under a newer manifest entry would name another file.
  if (!names_file(trusted, file_name)) bad_signature(fmt::format("it was made for another file than {}", file_name));
}

namespace {

// Install phase 1: the archive unpacked into "<install>.new", refused unless it is a
// self-contained installation. Leaves nothing behind when it throws.
std::filesystem::path unpack_beside(const std::filesystem::path& archive_path, const std::filesystem::path& install_dir,
                                    uint64_t max_bytes) {
  std::error_code ec;
  // Lies beside the install folder because the exchange in swap_in works only within one file
  // system.
  std::filesystem::path fresh = install_dir.string() + ".new";
  // Clears what an interrupted run may have left; create_directory answers false for an existing
  // folder, so a leftover that could not be removed stops the update here.
  std::filesystem::remove_all(fresh, ec);
  if (!std::filesystem::create_directory(fresh, ec))
    throw Error(fmt::format("cannot prepare {}: {}", fresh.string(), os_error_text(ec)));
  try {
    extract_archive(archive_path, fresh, {.entry_bytes = max_bytes, .total_bytes = max_bytes});
    if (!std::filesystem::exists(fresh / kInstallMarker, ec)) throw Error("it is not a self-contained installation");
  } catch (const Error& e) {
    std::filesystem::remove_all(fresh, ec);
    throw Error(fmt::format("the update archive was refused: {}", e.what()));
  }
  return fresh;
}

// Install phase 2: the unpacked folder swapped with the running one in one step, so the running
// folder never holds half an update; the previous installation is kept as "<install>.old".
void swap_in(const std::filesystem::path& fresh, const std::filesystem::path& install_dir) {
  std::error_code ec;
  const std::filesystem::path old = install_dir.string() + ".old";
  // Both paths must exist, and they trade places atomically. From here on `fresh` names the
  // previous installation.
  if (::syscall(SYS_renameat2, AT_FDCWD, fresh.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    // Taken before the cleanup, whose own system calls may overwrite errno.
    const std::string why = os_error_text(errno);
    std::filesystem::remove_all(fresh, ec);
    throw Error(fmt::format("the update archive was refused: {}", why));
  }
  // A folder can be renamed only onto an empty one, so the older backup goes first. Errors in
  // these two steps are not reported: the new installation is already in place, and a leftover
  // ".new" is cleared by the next unpack_beside.
  std::filesystem::remove_all(old, ec);
  std::filesystem::rename(fresh, old, ec);
}

// Download phase: the offer's file into "<cache>/updates", reporting to the channel
// Started, Progress (summed, sent when the integer percent changes, per MiB without a length)
// and Finished.
std::filesystem::path download_update(const UpdateOffer& offer, const std::filesystem::path& cache_dir,
                                      uint64_t max_bytes, const std::function<void(const Json&)>& on_event) {
  const std::string name = file_name_of_url(offer.url);
  const std::filesystem::path folder = cache_dir / "updates";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path done = folder / name;
  uint64_t reported = 0;
  // The download counts from the start, while the channel wants the increase: totals of 300 and
  // then 1000 are sent as 300 and 700.
  auto report = [&](uint64_t received) {
    on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", received - reported}}}});
    reported = received;
  };
  DownloadRequest request{.url = offer.url, .destination = done, .label = name, .max_bytes = max_bytes};
  request.on_start = [&](std::optional<uint64_t> length) {
    on_event(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json()}}}});
  };
  request.on_progress = [&](uint64_t received, std::optional<uint64_t>) { report(received); };
  DownloadResult result;
  try {
    result = download_to_file(request);
  } catch (const DownloadError& e) {
    // A status of 0 stands for a failure without an HTTP answer, where the exception's own text
    // says more.
    if (e.status != 0) throw Error(fmt::format("downloading the update failed: HTTP {}", e.status));
    throw Error(fmt::format("downloading the update failed: {}", e.what()));
  }
  // Sends the bytes that came after the last progress call, so the chunk lengths add up to the
  // file's size before Finished.
  if (result.bytes > reported) report(result.bytes);
  on_event(Json{{"event", "Finished"}});
  return done;
}

}  // namespace

void install_archive(const std::filesystem::path& archive_path, const std::filesystem::path& install_dir,
                     uint64_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(install_dir / kInstallMarker, ec)) throw Error(kNotSelfContained);
  swap_in(unpack_beside(archive_path, install_dir, max_bytes), install_dir);
}

Updater::Updater(std::filesystem::path cache_dir, std::filesystem::path install_dir, std::string pubkey_b64)
    : cache_dir_(std::move(cache_dir)), install_dir_(std::move(install_dir)), pubkey_b64_(std::move(pubkey_b64)) {}

Json Updater::check() {
  const std::string endpoint = update_endpoint();
  if (is_unconfigured_release_url(endpoint)) throw Error(fmt::format("update endpoint not configured: {}", endpoint));
  HttpRequest request;
  request.url = endpoint;
  request.max_body_bytes = kManifestCap;
  HttpResponse response;
  try {
    response = http_get(request);
  } catch (const HttpError& e) {
    fmt::print(stderr, "[updater] fetching {} failed: {}\n", endpoint, e.what());
    throw Error("Could not fetch a valid release JSON from the remote");
  }
  if (response.status < 200 || response.status > 299)
    throw Error("Could not fetch a valid release JSON from the remote");
  std::optional<UpdateOffer> offer = read_manifest(response.body, brand::kVersion);
  if (!offer) return nullptr;
  // Taken only after the fetch and the parsing, so a slow server does not block calls that look up
  // an offer.
  std::lock_guard lock(mu_);
  uint64_t rid = next_rid_++;
  // Built before the offer is moved into the map, because the move empties the strings it copies.
  Json answer = {{"rid", rid},
                 {"currentVersion", std::string(brand::kVersion)},
                 {"version", offer->version},
                 {"date", offer->date},
                 {"body", offer->body},
                 {"rawJson", offer->raw}};
  offers_[rid] = std::move(*offer);
  return answer;
}

UpdateOffer Updater::offer(uint64_t rid) {
  std::lock_guard lock(mu_);
  auto it = offers_.find(rid);
  if (it == offers_.end()) throw Error(fmt::format("resource id {} is invalid", rid));
  // Returned by value, so the caller can go on using the offer for a long download after the lock
  // is released.
  return it->second;
}

void Updater::download_and_install(uint64_t rid, const std::function<void(const Json&)>& on_event) {
  const UpdateOffer chosen = offer(rid);
  std::error_code ec;
  // Refused before anything is downloaded.
  if (!std::filesystem::exists(install_dir_ / kInstallMarker, ec)) throw Error(kNotSelfContained);
  const std::filesystem::path done = download_update(chosen, cache_dir_, kDownloadCap, on_event);
  try {
    // Must come before install_archive, which checks the archive's form but not where it came
    // from.
    verify_minisign(done, file_name_of_url(chosen.url), chosen.signature, pubkey_b64_);
    install_archive(done, install_dir_, kDownloadCap * 4);
  } catch (const Error&) {
    // A refused archive is not kept, and `throw;` passes the original error on. The offer stays in
    // the map, so the same id can be tried again.
    std::filesystem::remove(done, ec);
    throw;
  }
  std::filesystem::remove(done, ec);
}

}  // namespace shell
