#pragma once
// The online translator: spoken audio of a word and a one-word dictionary lookup, each a single
// GET to the translator's public web endpoints, without a key. Nothing is cached or stored.
//
//   std::vector<uint8_t> mp3 = translation::google_tts("école", "fr");
//   db::LookupResult r = translation::google_translate_lookup({.word = "house", .source_lang = "en", .target_lang =
//   "de"});
//   // r.source == "online"; one entry per part of speech the reply lists
//
// The hosts come from TAVESH_GT_WEB_URL (speech) and TAVESH_GT_API_URL (lookup), else the public
// ones; plain http is accepted only for a loopback host. Every request has a connect limit, a
// total limit and a cap on the reply's size, so a stalled or flooding server ends the call with
// the network or read error below instead of holding it.
//
// Stateless: every function may run on any thread, at the same time as the others; each blocks
// its thread for one request. Failures throw `shell::Error` with the user's text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace translation {

// The speech of `text` in language `lang`, the reply's bytes unchanged (callers treat them as
// MP3). Throws "TTS network error: {}", "TTS returned HTTP {}" or "TTS read error: {}".
std::vector<uint8_t> google_tts(const std::string& text, const std::string& lang);

// The translator's dictionary entries for `word` (source "online", no resolved lemma). Throws
// "Google Translate network error: {}", "Google Translate returned HTTP {}" or
// "Google Translate parse error: {}". A reply of an unexpected shape gives fewer entries, never
// an error.
struct OnlineLookupRequest {
  std::string word;
  std::string source_lang;
  std::string target_lang;
};
db::LookupResult google_translate_lookup(const OnlineLookupRequest& request);

// The lookup result that a reply text gives for `word`; what google_translate_lookup does after
// the request. Throws "Google Translate parse error: {}" when the text is not JSON.
db::LookupResult parse_translate_reply(std::string_view word, std::string_view reply);

// `key=value` pairs joined by '&', each side encoded as an HTML form encodes it: ASCII letters,
// digits and "*-._" kept, space as '+', every other byte as %XX.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace translation
