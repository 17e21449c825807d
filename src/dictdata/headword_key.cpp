// The key under which a headword is found whatever its case and punctuation. dictd's own index
// lists "E-Mail" as "email" and "hors d'oeuvre" as "hors doeuvre"; the key reads both the
// written and the index form to the same text, and a word typed in capitals to the same text as
// its lower-case headword ("STRASSE" and "straße", "ŁABA" and "Łaba"). The ligatures œ and æ read
// as the two letters that dictionaries and keyboards without them write ("œil" and "oeil").

#include "dictdata/dictdata.h"
#include "shell/unicode.h"

namespace dictdata {

namespace {

void add_character(std::string& key, bool& space, std::string_view character) {
  if (space && !key.empty()) key += ' ';
  space = false;
  key += character;
}

// Case folding makes the capital İ of Turkish and Azerbaijani an i with a combining dot above,
// which the i has already: "İSİM" is the key of "isim". Files imported before kept the dot. The
// letter alone keeps it: in a table of characters, "İ" is no "I" nor "i".
bool dot_of_capital_i(char32_t cp, std::string_view key, std::string_view folded) {
  return cp == U'\u0307' && key.ends_with('i') && folded != "i\u0307";
}

// Case folding has already made Œ œ and Æ æ.
std::string_view spelt_out(char32_t cp) {
  if (cp == U'\u0153') return "oe";
  if (cp == U'\u00E6') return "ae";
  return {};
}

enum class Form { Key, KeyWithLigatures, KeyWithApostrophes, Spelling };

// The marks a dictionary puts on a prefix, a suffix or a compound's part: hyphens and dashes
// ("Haus-", "huis‐"), an ellipsis ("Haus…") and its three dots. `at` indexes `text` at `cp`.
bool is_affix_mark(char32_t cp, std::string_view text, size_t at, size_t after) {
  if (cp == U'.') return (at > 0 && text[at - 1] == '.') || (after < text.size() && text[after] == '.');
  return cp == U'\u2026' || shell::is_dash(cp);
}

// Arabic's short vowels, doubling and its other optional marks (U+064B..U+065F, the dagger alif
// U+0670) and the stretching tatweel: most text leaves them out, so "التجانس" is "التّجانس".
bool is_arabic_optional_mark(char32_t cp) { return (cp >= 0x064B && cp <= 0x065F) || cp == 0x0670 || cp == 0x0640; }

// Whether a character stays in the form: the key keeps letters, digits and marks; the spelling
// everything but affix marks and Arabic's optional marks.
bool kept(char32_t cp, Form form, std::string_view text, size_t at, size_t after) {
  if (form == Form::Spelling) return !is_affix_mark(cp, text, at, after) && !is_arabic_optional_mark(cp);
  return shell::is_alphanumeric(cp) || shell::is_mark(cp);
}

std::string form_of(std::string_view word, Form form) {
  const std::string folded = shell::case_fold(shell::trim_white_space(word));
  std::string key;
  key.reserve(folded.size());
  bool space = false;
  // Every headword of an import passes through here, most of them ASCII: no ICU for those.
  if (shell::is_ascii(folded) && form != Form::Spelling) {
    for (char c : folded) {
      if (shell::is_ascii_white_space(c)) space = true;
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '\'' && form == Form::KeyWithApostrophes))
        add_character(key, space, std::string_view(&c, 1));
    }
  } else {
    for (size_t i = 0; i < folded.size();) {
      const size_t start = i;
      const char32_t cp = shell::next_code_point(folded, i);
      if (shell::is_white_space(cp)) space = true;
      else if ((form == Form::Key || form == Form::KeyWithApostrophes) && dot_of_capital_i(cp, key, folded)) continue;
      else if (form == Form::KeyWithApostrophes && (cp == U'\'' || cp == U'\u2019')) add_character(key, space, "'");
      else if (std::string_view pair = spelt_out(cp); form != Form::KeyWithLigatures && !pair.empty())
        add_character(key, space, pair);
      else if (kept(cp, form, folded, start, i))
        add_character(key, space, std::string_view(folded).substr(start, i - start));
    }
  }
  // A headword of punctuation alone ("+", "...") is its own key.
  return key.empty() ? folded : key;
}

}  // namespace

std::string headword_key(std::string_view word) { return form_of(word, Form::Key); }

std::string headword_key_with_ligatures(std::string_view word) { return form_of(word, Form::KeyWithLigatures); }

std::string headword_key_with_apostrophes(std::string_view word) {
  // Most forms have none: no folding for those.
  if (word.find('\'') == std::string_view::npos && word.find("\u2019") == std::string_view::npos) return {};
  std::string key = form_of(word, Form::KeyWithApostrophes);
  const size_t first = key.find_first_not_of('\'');
  if (first == std::string::npos) return {};
  key = key.substr(first, key.find_last_not_of('\'') + 1 - first);
  return key.find('\'') == std::string::npos ? std::string() : key;
}

std::string headword_spelling(std::string_view word) { return form_of(word, Form::Spelling); }

bool has_affix_marks(std::string_view word) {
  for (size_t i = 0; i < word.size();) {
    const size_t start = i;
    const char32_t cp = shell::next_code_point(word, i);
    if (is_affix_mark(cp, word, start, i)) return true;
  }
  return false;
}

}  // namespace dictdata
