#include "shell/curl_library.h"

#include <dlfcn.h>

#include <string>

#include <fmt/format.h>

#include "shell/shell.h"

namespace shell {

namespace {

// The soname of the libcurl 7.x and 8.x ABI, which the headers we build against describe.
constexpr const char* kLibraryName = "libcurl.so.4";

[[noreturn]] void fail(const std::string& reason) {
  throw Error(fmt::format("The network library could not be loaded ({}): reinstall libcurl4", reason));
}

template <class Function>
void resolve(void* library, const char* name, Function& out) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) fail(fmt::format("{} has no {}", kLibraryName, name));
  out = reinterpret_cast<Function>(symbol);
}

CurlLibrary load() {
  // Kept loaded for the life of the process: transfers may run on any thread at any time.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    fail(reason ? reason : kLibraryName);
  }
  CurlLibrary curl{};
  resolve(library, "curl_easy_init", curl.easy_init);
  resolve(library, "curl_easy_setopt", curl.easy_setopt);
  resolve(library, "curl_easy_getinfo", curl.easy_getinfo);
  resolve(library, "curl_easy_perform", curl.easy_perform);
  resolve(library, "curl_easy_cleanup", curl.easy_cleanup);
  resolve(library, "curl_easy_reset", curl.easy_reset);
  resolve(library, "curl_easy_strerror", curl.easy_strerror);
  resolve(library, "curl_slist_append", curl.slist_append);
  resolve(library, "curl_slist_free_all", curl.slist_free_all);
  resolve(library, "curl_url", curl.url);
  resolve(library, "curl_url_set", curl.url_set);
  resolve(library, "curl_url_get", curl.url_get);
  resolve(library, "curl_url_cleanup", curl.url_cleanup);
  resolve(library, "curl_url_strerror", curl.url_strerror);
  resolve(library, "curl_free", curl.free);
  decltype(&curl_global_init) global_init = nullptr;
  resolve(library, "curl_global_init", global_init);
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail("its set-up failed");
  return curl;
}

}  // namespace

const CurlLibrary& curl_library() {
  // Made once, by the first caller, while any others wait; a load that throws leaves it for the
  // next call to try again.
  static const CurlLibrary loaded = load();
  return loaded;
}

}  // namespace shell
