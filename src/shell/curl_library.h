#pragma once
// libcurl, opened on the first request rather than when the program starts. Linking it would
// load it and the two dozen libraries it needs (TLS, LDAP, Kerberos, SSH, IDN...) at every start
// of the app and of each command-line run, most of which make no request.
//
//   const shell::CurlLibrary& curl = shell::curl_library();   // throws when it cannot be loaded
//   CURL* handle = curl.easy_init();
//   curl.easy_setopt(handle, CURLOPT_URL, "https://example.org/");
//
// The functions are libcurl's own, with its types: see curl/curl.h for each.

#include <curl/curl.h>

namespace shell {

struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_free) free;
};

// The library, loaded and globally initialised by the first call (from any thread). Throws
// shell::Error "The network library could not be loaded ({reason}): reinstall libcurl4" when
// libcurl.so.4 or one of its functions is missing; a later call tries again.
const CurlLibrary& curl_library();

}  // namespace shell
