// The key under which a headword is found whatever its case and punctuation. dictd's own index
// lists "E-Mail" as "email" and "hors d'oeuvre" as "hors doeuvre"; the key reads both the
// written and the index form to the same text, and a word typed in capitals to the same text as
// its lower-case headword ("STRASSE" and "straße", "ŁABA" and "Łaba").

#include "dictdata/dictdata.h"
#include "shell/unicode.h"

namespace dictdata {

namespace {

void add_character(std::string& key, bool& space, std::string_view character) {
  if (space && !key.empty()) key += ' ';
  space = false;
  key += character;
}

}  // namespace

std::string headword_key(std::string_view word) {
  const std::string folded = shell::case_fold(shell::trim_white_space(word));
  std::string key;
  key.reserve(folded.size());
  bool space = false;
  // Every headword of an import passes through here, most of them ASCII: no ICU for those.
  if (shell::is_ascii(folded)) {
    for (char c : folded) {
      if (shell::is_ascii_white_space(c)) space = true;
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) add_character(key, space, std::string_view(&c, 1));
    }
  } else {
    for (size_t i = 0; i < folded.size();) {
      const size_t start = i;
      const char32_t cp = shell::next_code_point(folded, i);
      if (shell::is_white_space(cp)) space = true;
      else if (shell::is_alphanumeric(cp) || shell::is_mark(cp))
        add_character(key, space, std::string_view(folded).substr(start, i - start));
    }
  }
  // A headword of punctuation alone ("+", "...") is its own key.
  return key.empty() ? folded : key;
}

}  // namespace dictdata
