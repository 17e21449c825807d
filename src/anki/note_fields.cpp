// The fields of vocabulary and phrase notes. Every text that comes from outside (transcripts,
// books, the translator, the phone's sync) is escaped before it becomes card HTML: the cards run
// in Anki's web view, and the card preview shows them as HTML too.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "anki/anki.h"
#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"
#include "shell/digest.h"
#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace anki {
namespace {

using nlohmann::json;

// Works byte by byte, which keeps UTF-8 intact because the five tested characters are ASCII and
// never occur inside a multi-byte sequence. An ampersand that already belongs to an entity is
// escaped again, so a text must pass through here only once.
std::string escape_markup(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes ? "&#39;" : "'";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Alphabetic or Numeric (Nd, Nl, No): what a word run is made of.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Decodes the code point at `i` and moves past it; an ill-formed byte reads as a non-letter.
UChar32 next_char(std::string_view s, size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  // U8_NEXT needs pos below the size, so callers test that first. It moves at least one byte even
  // on ill-formed input, which is what lets the scanning loops end.
  U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

// Continuation bytes of UTF-8 have the top bits 10. In "é" (C3 A9) offset 1 gives A9 & C0 = 80 and
// is refused, while offsets 0 and 2 are accepted.
bool on_boundary(std::string_view s, size_t offset) {
  if (offset > s.size()) return false;
  if (offset == s.size()) return true;
  return (static_cast<unsigned char>(s[offset]) & 0xC0) != 0x80;
}

// Cuts first and escapes each piece afterwards: the offsets count bytes of the raw sentence, and
// entities would shift them. Expects start <= end <= sentence.size().
std::string mark(std::string_view sentence, size_t start, size_t end) {
  return fmt::format("{}<b>{}</b>{}", html_escape(sentence.substr(0, start)),
                     html_escape(sentence.substr(start, end - start)), html_escape(sentence.substr(end)));
}

std::string to_lower(std::string_view text) { return shell::lower_case(text); }

std::string trimmed(std::string_view text) { return std::string(shell::trim_white_space(text)); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Returns a pointer into the object, valid only while that value lives unchanged, or null when the
// member is missing or is no string.
const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Trims before the key test, because looks_like_sense_key takes any text with a space for prose,
// and a padded key would pass as a gloss.
bool usable_gloss(std::string_view text) {
  std::string t = trimmed(text);
  return !t.empty() && !looks_like_sense_key(t);
}

// The English word an entry's "pos" must contain for a Japanese part of speech; none: no filter.
std::vector<std::string_view> pos_words(std::string_view japanese_pos) {
  if (japanese_pos == "名詞") return {"noun"};
  if (japanese_pos == "動詞") return {"verb"};
  if (japanese_pos == "副詞") return {"adverb"};
  if (japanese_pos == "代名詞") return {"pronoun"};
  if (japanese_pos == "形容詞") return {"adjective"};
  if (japanese_pos == "接続詞") return {"conjunction"};
  if (japanese_pos == "感動詞") return {"interjection"};
  if (japanese_pos == "連体詞") return {"adnominal", "pre-noun"};
  return {};
}

// Entries that name no dictionary are kept whatever the list says. When nothing is left, all
// entries come back, so an unmatched or empty list does not blank the definition.
std::vector<json> filter_entries_by_dicts(const std::vector<json>& entries, const std::vector<std::string>& dicts) {
  std::vector<json> kept;
  for (const json& entry : entries) {
    const std::string* dict = string_member(entry, "dict");
    if (!dict || std::find(dicts.begin(), dicts.end(), *dict) != dicts.end()) kept.push_back(entry);
  }
  return kept.empty() ? entries : kept;
}

// A part of speech unknown to pos_words filters nothing. Otherwise entries without "pos" are
// dropped, unless no entry matches: then all come back.
std::vector<json> filter_entries_by_pos(const std::vector<json>& entries, std::string_view japanese_pos) {
  const auto words = pos_words(japanese_pos);
  if (words.empty()) return entries;
  std::vector<json> kept;
  for (const json& entry : entries) {
    const std::string* pos = string_member(entry, "pos");
    if (!pos) continue;
    bool match = false;
    for (std::string_view w : words) match = match || pos->find(w) != std::string::npos;
    // "noun" must not be the tail of "pronoun".
    if (japanese_pos == "名詞" && pos->find("pronoun") != std::string::npos) match = false;
    if (match) kept.push_back(entry);
  }
  return kept.empty() ? entries : kept;
}

// The "senses" member is a string that holds JSON of its own. If any sense has a usable
// source_gloss, only those are returned; otherwise each sense's glosses become one item. Senses
// with ["house", "home"] and ["family"] give "house, home" and "family".
std::vector<std::string> glosses_from_entry(const json& entry) {
  const std::string* senses_text = string_member(entry, "senses");
  if (!senses_text) return {};
  // With exceptions turned off, malformed text yields a discarded value, which is no array, so the
  // entry simply has no glosses.
  json senses = json::parse(*senses_text, nullptr, false);
  if (!senses.is_array()) return {};
  std::vector<std::string> source_glosses;
  for (const json& sense : senses) {
    const std::string* gloss = string_member(sense, "source_gloss");
    if (gloss && usable_gloss(*gloss)) source_glosses.push_back(trimmed(*gloss));
  }
  if (!source_glosses.empty()) return source_glosses;
  std::vector<std::string> out;
  for (const json& sense : senses) {
    if (!sense.is_object()) continue;
    auto it = sense.find("glosses");
    if (it == sense.end() || !it->is_array()) continue;
    std::vector<std::string> usable;
    for (const json& g : *it)
      if (g.is_string() && usable_gloss(g.get_ref<const std::string&>()))
        usable.push_back(trimmed(g.get_ref<const std::string&>()));
    if (!usable.empty()) out.push_back(join(usable, ", "));
  }
  return out;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && shell::ascii_lower_case(a) == shell::ascii_lower_case(b);
}

// The note types put the Phonetic field between slashes themselves, and most dictionaries store a
// pronunciation with its slashes already ("/haʊs/"): the field holds it without them, or the card
// shows "//haʊs//".
std::string phonetic_field(const std::optional<std::string>& phonetic) {
  std::string p = trimmed(phonetic.value_or(""));
  // The size check keeps a lone "/" from counting as both slashes, which would make size() - 2
  // wrap around. The second trim turns "/ haʊs /" into "haʊs".
  if (p.size() >= 2 && p.front() == '/' && p.back() == '/') p = trimmed(p.substr(1, p.size() - 2));
  return html_escape(p);
}

}  // namespace

std::string html_escape(std::string_view text) { return escape_markup(text, /*quotes=*/true); }

std::string uid_field(std::string_view uid) {
  // Quotes stay: they are text outside a tag, and escaping them would change the stored UID of
  // every word with an apostrophe ("l'eau"), which earlier exports wrote as it is.
  return escape_markup(uid, /*quotes=*/false);
}

// Lower-casing gives "House" and "house" the same UID, such as v:en:de:house. The result is not
// escaped; uid_field does that when the note is built.
std::string vocab_uid(std::string_view source_lang, std::string_view target_lang, std::string_view word) {
  return fmt::format("v:{}:{}:{}", source_lang, target_lang, to_lower(word));
}

std::string phrase_uid(std::string_view source_lang, std::string_view target_lang, std::string_view phrase) {
  // White space runs collapse to one space and the ends are trimmed; letter case stays.
  std::string collapsed;
  for (std::string_view piece : shell::split_white_space(phrase)) {
    if (!collapsed.empty()) collapsed.push_back(' ');
    collapsed.append(piece);
  }
  const std::string digest = shell::sha1(collapsed);
  std::string hex;
  // Eight digest bytes at two digits each make the 16 digits. The cast makes fmt print the byte as
  // a number from 0 to 255, so 0x0A gives "0a".
  for (size_t k = 0; k < 8; ++k) hex += fmt::format("{:02x}", static_cast<uint8_t>(digest[k]));
  return fmt::format("p:{}:{}:{}", source_lang, target_lang, hex);
}

// Recognises a key by its shape: an underscore, or a last dot-separated part of two or more ASCII
// digits. "house.n.01" matches through "01", and "1999" matches because without a dot the whole
// text is tested. "7" and an empty text do not match, nor does anything with a space.
bool looks_like_sense_key(std::string_view text) {
  if (text.find(' ') != std::string_view::npos) return false;
  if (text.find('_') != std::string_view::npos) return true;
  size_t dot = text.rfind('.');
  std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
  if (last.size() < 2) return false;
  return std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Comparing lemmas finds an inflected form by its dictionary form. A tokenizer that throws a
// std::exception counts as no match, so callers go on to their fallbacks: the last sentence in
// pick_example_sentence, the substring search in build_context_html. A matching token with bad
// offsets ends the search; later tokens are not tried.
std::optional<std::pair<size_t, size_t>> find_word_in_sentence(const Japanese& japanese, std::string_view sentence,
                                                               std::string_view word,
                                                               const std::optional<std::string>& reading) {
  std::vector<JaToken> tokens;
  try {
    tokens = japanese.tokenize_ja(sentence);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // An empty reading counts as none; compared literally, it would reject every token that has a
  // reading.
  const bool with_reading = reading && !reading->empty();
  for (const JaToken& t : tokens) {
    if (t.lemma != word) continue;
    if (with_reading && t.reading != *reading) continue;
    // An analyser answering offsets outside the text must not make us index past it.
    if (t.byte_end < t.byte_start) return std::nullopt;
    auto start = static_cast<size_t>(t.byte_start), end = static_cast<size_t>(t.byte_end);
    if (!on_boundary(sentence, start) || !on_boundary(sentence, end)) return std::nullopt;
    return std::pair{start, end};
  }
  return std::nullopt;
}

// Japanese sentences qualify through the tokenizer, others by a lower-cased substring test, so
// "art" also accepts a sentence with "party". Length is counted in UTF-8 bytes, not characters.
std::optional<VocabExportSentence> pick_example_sentence(const Japanese& japanese,
                                                         const std::vector<VocabExportSentence>& sentences,
                                                         std::string_view word, std::string_view source_lang,
                                                         const std::optional<std::string>& reading) {
  if (sentences.empty()) return std::nullopt;
  const bool japanese_lang = vocab::is_japanese_tag(source_lang);
  const std::string lower_word = to_lower(word);
  const VocabExportSentence* best = nullptr;
  for (const VocabExportSentence& s : sentences) {
    bool candidate = japanese_lang ? find_word_in_sentence(japanese, s.sentence, word, reading).has_value()
                                   : to_lower(s.sentence).find(lower_word) != std::string::npos;
    if (candidate && (!best || s.sentence.size() < best->sentence.size())) best = &s;
  }
  return best ? *best : sentences.back();
}

// Tries the most exact match first: a token's lemma for Japanese, a whole word run for other
// languages, then a substring of the lower-cased sentence. Without a match the sentence comes back
// escaped but unmarked.
std::string build_context_html(const Japanese& japanese, const std::optional<std::string>& sentence_text,
                               std::string_view word, std::string_view source_lang,
                               const std::optional<std::string>& reading,
                               const std::vector<std::string>& surface_forms) {
  if (!sentence_text) return "";
  std::string_view sentence = *sentence_text;
  // The substring search below would find an empty word at offset 0 and could mark the sentence's
  // first word.
  if (word.empty()) return html_escape(sentence);

  if (vocab::is_japanese_tag(source_lang)) {
    auto span = find_word_in_sentence(japanese, sentence, word, reading);
    if (!span && reading) span = find_word_in_sentence(japanese, sentence, word, std::nullopt);
    if (span) return mark(sentence, span->first, span->second);
  } else {
    // Both sides are lower-cased: for "go" with the forms "went" and "gone", "She Went home" gets
    // its mark on "Went". The earliest matching run in the sentence wins, whatever the order of
    // the forms.
    std::set<std::string> wanted;
    for (const std::string& form : surface_forms) wanted.insert(to_lower(form));
    wanted.insert(to_lower(word));
    size_t i = 0;
    while (i < sentence.size()) {
      size_t run_start = i;
      size_t after = i;
      if (!is_alphanumeric(next_char(sentence, after))) {
        i = after;
        continue;
      }
      i = after;
      while (i < sentence.size()) {
        size_t next = i;
        // The probe moves next, not i, so i stays just behind the last character of the run.
        if (!is_alphanumeric(next_char(sentence, next))) break;
        i = next;
      }
      if (wanted.count(to_lower(sentence.substr(run_start, i - run_start)))) return mark(sentence, run_start, i);
    }
  }

  // Substring fallback: offsets found in the lower-cased text are used on the original only
  // where they still fall on character boundaries (lower-casing can change byte lengths).
  const std::string lower_sentence = to_lower(sentence);
  const std::string lower_word = to_lower(word);
  // Also serves words that no single run can equal, such as "ice cream" or "l'eau", because a
  // space or an apostrophe ends a run.
  size_t start = lower_sentence.find(lower_word);
  if (start == std::string::npos) return html_escape(sentence);
  size_t end = start + lower_word.size();
  if (!on_boundary(sentence, start) || !on_boundary(sentence, end)) return html_escape(sentence);
  // Extends the mark to the end of the run, so an ending is not cut off: "ice cream" in "Two ice
  // creams" is found at 4 to 13, and the end moves to 14 to take in the "s".
  while (end < sentence.size()) {
    size_t next = end;
    if (!is_alphanumeric(next_char(sentence, next))) break;
    end = next;
  }
  return mark(sentence, start, end);
}

// Looks at no more than the first three sentences; one without a kind or id gives no line but
// still uses up its place.
std::string format_sources(const std::vector<VocabExportSentence>& sentences, const SourceTitleMap& titles) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < sentences.size() && i < 3; ++i) {
    const VocabExportSentence& s = sentences[i];
    if (!s.source_kind || !s.source_id) continue;
    auto it = titles.find({*s.source_kind, *s.source_id});
    std::string title = it == titles.end() || it->second.empty() ? "Untitled" : html_escape(it->second);
    const bool book = *s.source_kind == "book";
    std::string line = fmt::format("{} {}", book ? "\U0001F4D6" : "\U0001F3AC", title);
    // Stored indexes count from 0 and the card counts from 1, so chapter_idx 0 shows as "Ch. 1".
    if (book && s.chapter_idx)
      line += fmt::format(" \u00B7 {}", html_escape(fmt::format("Ch. {}", *s.chapter_idx + 1)));
    if (*s.source_kind == "lesson" && s.segment_idx)
      line += fmt::format(" \u00B7 {}", html_escape(fmt::format("Seg. {}", *s.segment_idx + 1)));
    lines.push_back(std::move(line));
  }
  return join(lines, "<br>");
}

// Narrows the entries by dictionary, then reading, then part of speech, each step working on what
// the last one left and giving way if it would leave nothing. A blank, malformed or non-array
// definition gives "", as do entries without usable glosses.
std::string format_definition_html(const std::optional<std::string>& definition,
                                   const std::optional<std::string>& reading,
                                   const std::optional<std::string>& part_of_speech,
                                   const std::optional<std::vector<std::string>>& dicts) {
  if (!definition || shell::trim_white_space(*definition).empty()) return "";
  json parsed = json::parse(*definition, nullptr, false);
  if (!parsed.is_array()) return "";
  std::vector<json> entries(parsed.begin(), parsed.end());
  if (dicts) entries = filter_entries_by_dicts(entries, *dicts);
  if (reading && !reading->empty()) {
    std::vector<json> same_reading;
    for (const json& e : entries) {
      const std::string* ipa = string_member(e, "ipa");
      // The reading is matched against the entry's "ipa" member exactly, without trimming.
      if (ipa && *ipa == *reading) same_reading.push_back(e);
    }
    if (!same_reading.empty()) entries = std::move(same_reading);
  }
  if (part_of_speech && !part_of_speech->empty()) entries = filter_entries_by_pos(entries, *part_of_speech);

  std::vector<std::string> lines;
  for (const json& entry : entries) {
    const std::string* pos_member = string_member(entry, "pos");
    const std::string pos = pos_member ? trimmed(*pos_member) : "";
    std::vector<std::string> glosses = glosses_from_entry(entry);
    if (glosses.empty()) continue;
    std::string text = html_escape(join(glosses, "; "));
    // "translation" is no part of speech, so such an entry shows its glosses without a label.
    if (!pos.empty() && !equals_ascii_ignoring_case(pos, "translation"))
      lines.push_back(fmt::format("<i>{}</i> - {}", html_escape(pos), text));
    else lines.push_back(std::move(text));
  }
  return join(lines, "<br>");
}

// Values are matched to fields by position, so this order must stay that of note_type_field_names
// for VocabContext and VocabWord. The reading helps to find the word in the sentence but does not
// narrow the definition. sentence_audio goes in unescaped, as Anki's sound reference; the last
// field, Audio, stays empty.
std::vector<std::string> build_vocab_note(const Japanese& japanese, const VocabExportRow& row,
                                          const VocabNoteInput& note, const SourceTitleMap& titles) {
  std::optional<std::string> sentence_text;
  if (note.sentence) sentence_text = note.sentence->sentence;
  return {uid_field(note.uid),
          html_escape(row.word),
          build_context_html(japanese, sentence_text, row.word, note.source_lang, row.reading, note.surface_forms),
          format_definition_html(row.definition, std::nullopt, std::nullopt, note.dicts),
          phonetic_field(row.phonetic),
          note.sentence_audio,
          format_sources(row.sentences, titles),
          ""};
}

// Phrases are duplicates when their UIDs agree: "good  morning" and "good morning" are one note,
// "Good morning" is another because phrase_uid keeps letter case. sentence_audio is left empty
// here.
std::pair<std::vector<PhraseNote>, int64_t> build_phrase_note(const std::vector<PhrasePayload>& phrases,
                                                              std::string_view source_lang,
                                                              std::string_view target_lang) {
  std::vector<PhraseNote> notes;
  std::set<std::string> seen;
  int64_t skipped = 0;
  for (const PhrasePayload& p : phrases) {
    std::string uid = phrase_uid(source_lang, target_lang, p.source_text);
    if (!seen.insert(uid).second) {
      ++skipped;
      continue;
    }
    PhraseNote note{.uid = std::move(uid),
                    .phrase = trimmed(p.source_text),
                    .translation = trimmed(p.translation),
                    .source = trimmed(p.source)};
    // Without a usable video id, both times and an end after the start, the phrase still becomes a
    // note, only without a clip.
    if (p.video_id && !shell::trim_white_space(*p.video_id).empty() && p.start_secs && p.end_secs &&
        *p.end_secs > *p.start_secs)
      note.clip = PhraseNote::Clip{*p.video_id, *p.start_secs, *p.end_secs};
    notes.push_back(std::move(note));
  }
  return {std::move(notes), skipped};
}

}  // namespace anki
