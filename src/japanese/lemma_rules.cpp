// lookup_lemma: corrections, then the suffix rules that run before the pack (pt, es, fr, it,
// de), then the pack, then English's -ly rules, which run only after the pack has failed.
//
// Lengths and positions count bytes. Every suffix tested starts with an ASCII letter, so a
// prefix cut before one ends on a character boundary.

#include <fmt/format.h>

#include "japanese/lemma_table.h"
#include "shell/unicode.h"

namespace japanese {
namespace {

bool ends_with(std::string_view w, std::string_view suffix) {
  return w.size() >= suffix.size() && w.substr(w.size() - suffix.size()) == suffix;
}

std::optional<std::string> found_lemma(const LemmaTable& table, std::string_view form) {
  auto bytes = table.pack_lemma(form);
  if (!bytes || !shell::is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(*bytes);
}

bool own_lemma(const LemmaTable& table, std::string_view form) {
  auto lemma = found_lemma(table, form);
  return lemma && *lemma == form;
}

// The candidate when the pack lists it as its own lemma.
std::optional<std::string> if_own(const LemmaTable& table, std::string candidate) {
  if (own_lemma(table, candidate)) return candidate;
  return std::nullopt;
}

// Portuguese and Spanish -mente: the bare stem, then the -o form of an -amente adverb.
std::optional<std::string> mente_stem_first(const LemmaTable& table, std::string_view w) {
  const size_t n = w.size();
  if (auto s = if_own(table, std::string(w.substr(0, n - 5)))) return s;
  if (w[n - 6] == 'a') return if_own(table, fmt::format("{}o", w.substr(0, n - 6)));
  return std::nullopt;
}

std::optional<std::string> before_pack(const LemmaTable& table, std::string_view w) {
  const std::string& lang = table.lang();
  const size_t n = w.size();
  if (lang == "pt") {
    if (n >= 7 && ends_with(w, "mente")) return mente_stem_first(table, w);
    return std::nullopt;
  }
  if (lang == "es") {
    if (n >= 7 && ends_with(w, "mente")) return mente_stem_first(table, w);
    if (n < 5) return std::nullopt;
    if (ends_with(w, "ito")) return if_own(table, fmt::format("{}o", w.substr(0, n - 3)));
    if (ends_with(w, "ita")) return if_own(table, fmt::format("{}a", w.substr(0, n - 3)));
    return std::nullopt;
  }
  if (lang == "fr") {
    if (n >= 7) {
      if (ends_with(w, "amment")) {
        if (auto c = if_own(table, fmt::format("{}ant", w.substr(0, n - 6)))) return c;
      } else if (ends_with(w, "emment")) {
        if (auto c = if_own(table, fmt::format("{}ent", w.substr(0, n - 6)))) return c;
      }
    }
    if (n >= 5 && ends_with(w, "ment")) {
      const std::string_view s = w.substr(0, n - 4);
      if (s.size() >= 2 && s.back() == 'e') {
        if (auto t = if_own(table, std::string(w.substr(0, n - 5)))) return t;
      }
      return found_lemma(table, s);  // the stem's lemma, whether or not it is the stem
    }
    return std::nullopt;
  }
  if (lang == "it") {
    if (n < 7 || !ends_with(w, "mente")) return std::nullopt;
    const std::string_view s = w.substr(0, n - 5);
    if (w[n - 6] == 'a') {
      if (auto c = if_own(table, fmt::format("{}o", w.substr(0, n - 6)))) return c;
    }
    if (auto lemma = found_lemma(table, s)) return lemma;
    return if_own(table, fmt::format("{}e", s));
  }
  if (lang == "de") {
    if (n >= 9 && ends_with(w, "erweise")) return if_own(table, std::string(w.substr(0, n - 7)));
    return std::nullopt;
  }
  return std::nullopt;
}

// English adverbs the pack lacks: any key of the pack is accepted as the base.
std::optional<std::string> english_after_pack(const LemmaTable& table, std::string_view w) {
  const size_t n = w.size();
  if (n < 4 || !ends_with(w, "ly")) return std::nullopt;
  const std::string_view s = w.substr(0, n - 2);
  if (table.is_key(s)) return std::string(s);
  if (n == 4) return std::nullopt;
  if (ends_with(w, "ily")) {
    std::string c = fmt::format("{}y", w.substr(0, n - 3));
    if (table.is_key(c)) return c;
    return std::nullopt;
  }
  if (ends_with(w, "bly")) {
    std::string c = fmt::format("{}ble", w.substr(0, n - 3));
    if (table.is_key(c)) return c;
  }
  return std::nullopt;
}

// Ukrainian data marks stress with U+0301 (CC 81); lemmas are shown without it.
std::string strip_combining_acute(const LemmaTable& table, std::string lemma) {
  if (table.lang() != "uk" || lemma.find("\xCC\x81") == std::string::npos) return lemma;
  std::string out;
  out.reserve(lemma.size());
  for (size_t i = 0; i < lemma.size(); ++i) {
    if (lemma[i] == '\xCC' && i + 1 < lemma.size() && lemma[i + 1] == '\x81') {
      ++i;
      continue;
    }
    out.push_back(lemma[i]);
  }
  return out;
}

std::optional<std::string> lookup_unstripped(const LemmaTable& table, std::string_view w) {
  if (const LemmaCorrections* corrections = table.corrections(); corrections && !corrections->empty()) {
    if (auto it = corrections->find(std::string(w)); it != corrections->end()) return it->second;
  }
  if (auto r = before_pack(table, w)) return r;
  if (auto r = found_lemma(table, w)) return r;
  if (table.lang() == "en") return english_after_pack(table, w);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> lookup_lemma(const LemmaTable& table, std::string_view form) {
  auto lemma = lookup_unstripped(table, form);
  if (!lemma) return std::nullopt;
  return strip_combining_acute(table, std::move(*lemma));
}

}  // namespace japanese
