// The online translator client. The reply of the dictionary endpoint is an array of sections
// addressed by position; each reader below looks only at its own position and treats anything of
// another shape as absent, so no reply can fail the parse once it is JSON.

#include "translation/online_translator.h"

#include <cstdlib>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/http_client.h"
#include "shell/json.h"
#include "shell/unicode.h"

namespace translation {
namespace {

using shell::Json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
// Limits in milliseconds: 30 seconds to connect within 60 seconds for the whole request.
constexpr long kConnectTimeoutMs = 30'000;
constexpr long kTotalTimeoutMs = 60'000;
// 16 MiB, or 16,777,216 bytes.
constexpr uint64_t kMaxReplyBytes = 16u << 20;

std::string base_url(const char* variable, const char* fallback) {
  std::string base = fallback;
  if (const char* env = std::getenv(variable); env && *env) base = env;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// For a status outside 2xx the body stays empty, so callers check the status before using it.
struct Fetched {
  long status = 0;
  std::string body;
};

// One GET whose failures keep apart "no answer" from "an answer whose body broke off", since the
// two have different texts. A status outside 2xx stops the transfer: its body is never used.
Fetched fetch(const std::string& url, std::string_view network_template, std::string_view read_template) {
  shell::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", kUserAgent}};
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.total_timeout_ms = kTotalTimeoutMs;
  request.max_body_bytes = kMaxReplyBytes;
  Fetched fetched;
  bool answered = false;
  shell::HttpStream stream;
  // Records the status before any chunk is handled; on_chunk relies on it to decide whether to
  // keep the body.
  stream.on_start = [&](long status, std::optional<uint64_t>) {
    answered = true;
    fetched.status = status;
  };
  stream.on_chunk = [&](std::string_view chunk) {
    if (fetched.status < 200 || fetched.status > 299) return false;
    fetched.body.append(chunk);
    return true;
  };
  try {
    fetched.status = shell::http_stream(request, stream);
  } catch (const shell::HttpError& e) {
    // Refusing a chunk can itself surface as an HttpError. When the server answered outside 2xx,
    // that status is the real result, so it is returned for the caller to report.
    if (answered && (fetched.status < 200 || fetched.status > 299)) return fetched;
    // The template is chosen at run time, hence fmt::runtime. Each template passed in must hold a
    // single {} for the error text; a second one would make the formatting itself throw.
    throw shell::Error(fmt::format(fmt::runtime(answered ? read_template : network_template), e.what()));
  }
  return fetched;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Element `i` of `array` when it is a string.
std::optional<std::string> string_at(const Json& array, size_t i) {
  if (!array.is_array() || array.size() <= i || !array[i].is_string()) return std::nullopt;
  return array[i].get<std::string>();
}

// R[position] when R is an array holding it and it is an array.
const Json* section(const Json& reply, size_t position) {
  if (!reply.is_array() || reply.size() <= position || !reply[position].is_array()) return nullptr;
  return &reply[position];
}

// Searches from the start after each removal, so a tag formed by joining the pieces around a
// removed one goes too: "<<b>b>" becomes "<b>" and then nothing. `tag` must not be empty, or the
// loop would never end.
void remove_all(std::string& text, std::string_view tag) {
  for (size_t at; (at = text.find(tag)) != std::string::npos;) text.erase(at, tag.size());
}

struct Definition {
  std::string text;
  std::optional<std::string> example;
};

// Reads R[13][0], a list whose items carry their text at position 0. The limit of 5 counts items
// looked at, so an item without text uses up a place.
std::vector<std::string> parse_reply_examples(const Json& reply) {
  std::vector<std::string> out;
  const Json* s = section(reply, 13);
  if (!s || s->empty() || !(*s)[0].is_array()) return out;
  const Json& items = (*s)[0];
  for (size_t i = 0; i < items.size() && i < 5; ++i) {
    std::optional<std::string> text = string_at(items[i], 0);
    if (!text) continue;
    for (std::string_view tag : {"<b>", "</b>", "<i>", "</i>"}) remove_all(*text, tag);
    out.push_back(std::move(*text));
  }
  return out;
}

// Reads R[11] as groups of a label and a list of sets, each set with its words in its first
// element. ["noun", [[["home", "dwelling"]], [["family"]]]] gives "noun" the words home, dwelling,
// family, in that order. A group without a label or words is dropped, and a repeated label
// replaces the earlier list.
std::map<std::string, std::vector<std::string>> parse_reply_synonyms(const Json& reply) {
  std::map<std::string, std::vector<std::string>> out;
  const Json* s = section(reply, 11);
  if (!s) return out;
  for (const Json& group : *s) {
    if (!group.is_array() || group.empty()) continue;
    std::string label = string_at(group, 0).value_or("");
    std::vector<std::string> synonyms;
    if (group.size() > 1 && group[1].is_array()) {
      for (const Json& set : group[1]) {
        if (!set.is_array() || set.empty() || !set[0].is_array()) continue;
        for (const Json& word : set[0])
          if (word.is_string()) synonyms.push_back(word.get<std::string>());
      }
    }
    if (!label.empty() && !synonyms.empty()) out[label] = std::move(synonyms);
  }
  return out;
}

// Reads R[12], grouped by label so that dictionary_entries can join it to the translations. Items
// without text are skipped, and a later group with the same label replaces the earlier one.
std::map<std::string, std::vector<Definition>> parse_reply_definitions(const Json& reply) {
  std::map<std::string, std::vector<Definition>> out;
  const Json* s = section(reply, 12);
  if (!s) return out;
  for (const Json& group : *s) {
    if (!group.is_array()) continue;
    std::string label = string_at(group, 0).value_or("");
    std::vector<Definition> definitions;
    if (group.size() >= 2 && group[1].is_array()) {
      for (const Json& item : group[1]) {
        if (!item.is_array() || item.empty()) continue;
        std::string text = string_at(item, 0).value_or("");
        if (text.empty()) continue;
        definitions.push_back({std::move(text), string_at(item, 1)});
      }
    }
    if (!label.empty() && !definitions.empty()) out[label] = std::move(definitions);
  }
  return out;
}

// Reads R[14][0], which belongs to the word as a whole and not to one label. As with the examples,
// the limit of 8 counts positions, not the strings kept.
std::vector<std::string> parse_reply_related(const Json& reply) {
  std::vector<std::string> out;
  const Json* s = section(reply, 14);
  if (!s || s->empty() || !(*s)[0].is_array()) return out;
  const Json& items = (*s)[0];
  for (size_t i = 0; i < items.size() && i < 8; ++i)
    if (items[i].is_string()) out.push_back(items[i].get<std::string>());
  return out;
}

// Senses and related lists are stored as compact JSON with keys in byte order, the form that
// stored dictionaries use too.
std::string compact(const nlohmann::json& value) {
  // Indent -1 gives one line without spaces. Non-ASCII text stays as UTF-8 and is not escaped, and
  // invalid bytes become the replacement character; the library's default handler would throw on
  // them.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The double braces matter: a list of pairs that start with a string becomes a JSON object, here
// {"glosses": [...]}.
nlohmann::json gloss_sense(const std::vector<std::string>& glosses) { return {{"glosses", glosses}}; }

// No words gives an absent value, not the text "[]".
std::optional<std::string> related_text(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  return compact(nlohmann::json(words));
}

db::DictEntry make_entry(int64_t id, std::string_view word, std::string pos, const nlohmann::json& senses,
                         std::optional<std::string> related) {
  db::DictEntry entry;
  entry.id = id;
  entry.lemma = std::string(word);
  entry.pos = std::move(pos);
  entry.senses = compact(senses);
  entry.related = std::move(related);
  return entry;
}

// Makes one entry per group of R[1] that has at least one translation. The group's label is the
// key that joins in synonyms and definitions, so both are parsed once, before the loop. No usable
// group gives an empty list, which sends parse_translate_reply to the fallback.
std::vector<db::DictEntry> dictionary_entries(const Json& reply, std::string_view word) {
  std::vector<db::DictEntry> entries;
  const Json* groups = section(reply, 1);
  if (!groups) return entries;
  auto synonyms = parse_reply_synonyms(reply);
  auto definitions = parse_reply_definitions(reply);
  std::vector<std::string> related_words = parse_reply_related(reply);
  for (const Json& group : *groups) {
    if (!group.is_array()) continue;
    std::string label = "unknown";
    if (!group.empty() && group[0].is_string()) label = group[0].get<std::string>();
    std::vector<std::string> glosses;
    if (group.size() >= 2 && group[1].is_array())
      for (const Json& gloss : group[1])
        if (gloss.is_string()) glosses.push_back(gloss.get<std::string>());
    // Skipped groups do not use up an id, because ids come from the number of entries so far: if
    // the first of three groups has no glosses, the others still get 1 and 2.
    if (glosses.empty()) continue;

    // The first sense holds all translations of the group. Each definition then adds a sense with
    // empty glosses and its text under "source_gloss", which keeps definitions apart from
    // translations.
    nlohmann::json senses = nlohmann::json::array({gloss_sense(glosses)});
    if (auto it = definitions.find(label); it != definitions.end()) {
      for (const Definition& d : it->second) {
        nlohmann::json sense = {{"glosses", nlohmann::json::array()}, {"source_gloss", d.text}};
        if (d.example) sense["examples"] = nlohmann::json::array({{{"text", *d.example}}});
        senses.push_back(std::move(sense));
      }
    }
    std::vector<std::string> related;
    // At most 10 synonyms of the same label. Only a label without synonyms falls back to the
    // related words, which are then the same for each such entry.
    if (auto it = synonyms.find(label); it != synonyms.end())
      related.assign(it->second.begin(), it->second.begin() + std::min<size_t>(10, it->second.size()));
    else related = related_words;
    entries.push_back(make_entry(static_cast<int64_t>(entries.size()) + 1, word, label, senses, related_text(related)));
  }
  return entries;
}

// The whole-word translation at R[0][0][0], used when the reply lists no dictionary groups.
std::optional<db::DictEntry> fallback_entry(const Json& reply, std::string_view word) {
  if (!reply.is_array() || reply.empty() || !reply[0].is_array() || reply[0].empty() || !reply[0][0].is_array())
    return std::nullopt;
  std::optional<std::string> translation = string_at(reply[0][0], 0);
  if (!translation) return std::nullopt;
  // One sense with the translation alone. If the reply has examples, a second sense repeats the
  // translation and carries up to 3 of them, so the first sense has the same form either way.
  nlohmann::json senses = nlohmann::json::array({gloss_sense({*translation})});
  std::vector<std::string> examples = parse_reply_examples(reply);
  if (!examples.empty()) {
    nlohmann::json sense = gloss_sense({*translation});
    sense["examples"] = nlohmann::json::array();
    for (size_t i = 0; i < examples.size() && i < 3; ++i) sense["examples"].push_back({{"text", examples[i]}});
    senses.push_back(std::move(sense));
  }
  return make_entry(1, word, "translation", senses, related_text(parse_reply_related(reply)));
}

}  // namespace

// Works on UTF-8 bytes, not characters: "é" becomes "%C3%A9", and "a b&c" becomes "a+b%26c". Pairs
// keep their order, and repeated keys are all written.
std::string form_encode(const Pairs& pairs) {
  static const char* kHex = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    // The bytes must be unsigned: with a signed char, a byte above 127 would be negative and c >>
    // 4 would index before the start of kHex.
    for (unsigned char c : text) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                  c == '.' || c == '_';
      if (keep) out += static_cast<char>(c);
      else if (c == ' ') out += '+';
      else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Works even when the first key and value are empty, since the first pair has already written
    // its '='.
    if (!out.empty()) out += '&';
    encode(out, key);
    out += '=';
    encode(out, value);
  }
  return out;
}

// "textlen" counts code points, not bytes: "école" is 5, though it takes 6 bytes in UTF-8.
std::vector<uint8_t> google_tts(const std::string& text, const std::string& lang) {
  Pairs query = {{"ie", "UTF-8"},
                 {"client", "tw-ob"},
                 {"tl", lang},
                 {"q", text},
                 {"total", "1"},
                 {"idx", "0"},
                 {"textlen", std::to_string(shell::code_point_count(text))}};
  std::string url =
      base_url("TAVESH_GT_WEB_URL", "https://translate.google.com") + "/translate_tts?" + form_encode(query);
  Fetched fetched = fetch(url, "TTS network error: {}", "TTS read error: {}");
  if (!is_success(fetched.status)) throw shell::Error(fmt::format("TTS returned HTTP {}", fetched.status));
  return std::vector<uint8_t>(fetched.body.begin(), fetched.body.end());
}

db::LookupResult parse_translate_reply(std::string_view word, std::string_view reply_text) {
  Json reply;
  try {
    reply = shell::parse_json(reply_text);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Google Translate parse error: {}", e.what()));
  }
  db::LookupResult result;
  result.word = std::string(word);
  result.source = "online";
  result.entries = dictionary_entries(reply, word);
  // The fallback runs only when no group gave an entry, so a result never mixes the two kinds. If
  // both find nothing, the result has no entries and is still returned normally.
  if (result.entries.empty())
    if (auto entry = fallback_entry(reply, word)) result.entries.push_back(std::move(*entry));
  return result;
}

db::LookupResult google_translate_lookup(const OnlineLookupRequest& request) {
  // "dt" is sent six times with different values, which is why the query is a list of pairs; a map
  // would keep only one of them.
  Pairs query = {{"client", "gtx"},
                 {"sl", request.source_lang},
                 {"tl", request.target_lang},
                 {"dt", "t"},
                 {"dt", "bd"},
                 {"dt", "ss"},
                 {"dt", "ex"},
                 {"dt", "md"},
                 {"dt", "rw"},
                 {"q", request.word}};
  std::string url =
      base_url("TAVESH_GT_API_URL", "https://translate.googleapis.com") + "/translate_a/single?" + form_encode(query);
  // The read template is worded as a parse error, so a body that breaks off is reported with the
  // same prefix as one that is not JSON.
  Fetched fetched = fetch(url, "Google Translate network error: {}", "Google Translate parse error: {}");
  if (!is_success(fetched.status)) throw shell::Error(fmt::format("Google Translate returned HTTP {}", fetched.status));
  return parse_translate_reply(request.word, fetched.body);
}

}  // namespace translation
