/*
 * Holds the fixed design of the Anki note types and writes each one as the JSON model Anki stores.
 * A caller gets a type from pick_variant, or names PhraseContext itself, and passes it to the
 * other functions, which read one shared table through info(). build_models_json joins a table row
 * with the field names, the style sheet and the caller's id and modification time. Field order
 * ties the parts together: note values, the ords in the model and the required ords in the table
 * all count positions in the list from note_type_field_names.
 */
#include <array>

#include <nlohmann/json.hpp>

#include "anki/anki.h"
#include "anki/note_types.h"
#include "vocab/vocab.h"

namespace anki {
namespace {

// One row of the table in info(). The views point at string literals or constants in this file, so
// the views handed out by the functions below stay valid for the whole run.
struct NoteTypeInfo {
  std::string_view variant;
  std::string_view key;
  std::string_view name;
  // Front and back are Anki templates. A section opened with # shows only when its field is
  // non-empty, one opened with ^ only when it is empty: the VocabContext front shows ContextHtml,
  // or Word when there is no context. Each name in double braces must be one of the type's field
  // names or a name Anki itself knows, such as FrontSide.
  std::string_view front;
  std::string_view back;
  bool japanese;
  // Positions count from 0 in the list from note_type_field_names. For VocabContext, {1, 2} means
  // Word and ContextHtml, the two fields its front can show. Inserting a field before them means
  // renumbering here.
  std::vector<int> required;  // ords of which one must be non-empty for the card to exist
};

// Front, back: VocabContext, JPVocab, PhraseContext, VocabWord, JPVocabWord.
constexpr std::
    array<std::string_view, 10>
        kTemplates =
            {
                R"({{#ContextHtml}}<div class='vocab-context'>{{ContextHtml}}</div>{{/ContextHtml}}{{^ContextHtml}}<div class='vocab-context'>{{Word}}</div>{{/ContextHtml}})",
                R"({{FrontSide}}<hr id='answer'>{{#SentenceAudio}}<div class='vocab-sentence-audio'>{{SentenceAudio}}</div>{{/SentenceAudio}}<div class='vocab-head'><b>{{Word}}</b>{{#Phonetic}} <span class='vocab-ipa'>/{{Phonetic}}/</span>{{/Phonetic}}</div>{{#Audio}}<div class='vocab-audio'>{{Audio}}</div>{{/Audio}}{{#Definition}}<div class='vocab-def'>{{Definition}}</div>{{/Definition}}{{#Sources}}<div class='vocab-sources'>{{Sources}}</div>{{/Sources}})",
                R"({{#SentenceAudio}}<div class='jp-sentence-audio'>{{SentenceAudio}}</div>{{/SentenceAudio}}{{#Sentence}}<div class='jp-sentence' lang='ja'>{{Sentence}}</div>{{/Sentence}}{{^Sentence}}<div class='jp-sentence' lang='ja'>{{Expression}}</div>{{/Sentence}})",
                R"({{FrontSide}}<hr id='answer'><div class='jp-head' lang='ja'>{{furigana:ExpressionReading}}{{#PartOfSpeech}}<span class='jp-pos'>{{PartOfSpeech}}</span>{{/PartOfSpeech}}</div>{{#PitchAccentSVG}}<div class='jp-pitch'>{{PitchAccentSVG}}</div>{{/PitchAccentSVG}}{{#Reading}}<div class='jp-reading' lang='ja'>{{Reading}}</div>{{/Reading}}{{#Glossary}}<div class='jp-glossary'>{{Glossary}}</div>{{/Glossary}}{{#SentenceTranslation}}<div class='jp-sentence-translation'>{{SentenceTranslation}}</div>{{/SentenceTranslation}}{{#Picture}}<div class='jp-picture'>{{Picture}}</div>{{/Picture}}{{#FrequencyRank}}<div class='jp-frequency'>Freq: {{FrequencyRank}}</div>{{/FrequencyRank}})",
                R"(<div class='phrase-front'>{{Phrase}}</div>{{#SentenceAudio}}<div class='phrase-audio'>{{SentenceAudio}}</div>{{/SentenceAudio}}{{#Source}}<div class='phrase-source'>{{Source}}</div>{{/Source}})",
                R"({{FrontSide}}<hr id='answer'><div class='phrase-translation'>{{Translation}}</div>)",
                R"(<div class='vocab-head'><b>{{Word}}</b>{{#Phonetic}}<span class='vocab-ipa'>/{{Phonetic}}/</span>{{/Phonetic}}</div>{{#Audio}}<div class='vocab-audio'>{{Audio}}</div>{{/Audio}})",
                R"({{FrontSide}}<hr id='answer'>{{#SentenceAudio}}<div class='vocab-sentence-audio'>{{SentenceAudio}}</div>{{/SentenceAudio}}{{#ContextHtml}}<div class='vocab-context'>{{ContextHtml}}</div>{{/ContextHtml}}{{#Definition}}<div class='vocab-def'>{{Definition}}</div>{{/Definition}}{{#Sources}}<div class='vocab-sources'>{{Sources}}</div>{{/Sources}})",
                R"(<div class='jp-head' lang='ja'>{{furigana:ExpressionReading}}{{#PartOfSpeech}}<span class='jp-pos'>{{PartOfSpeech}}</span>{{/PartOfSpeech}}</div>)",
                R"({{FrontSide}}<hr id='answer'>{{#SentenceAudio}}<div class='jp-sentence-audio'>{{SentenceAudio}}</div>{{/SentenceAudio}}{{#Sentence}}<div class='jp-sentence' lang='ja'>{{Sentence}}</div>{{/Sentence}}{{#PitchAccentSVG}}<div class='jp-pitch'>{{PitchAccentSVG}}</div>{{/PitchAccentSVG}}{{#Reading}}<div class='jp-reading' lang='ja'>{{Reading}}</div>{{/Reading}}{{#Glossary}}<div class='jp-glossary'>{{Glossary}}</div>{{/Glossary}}{{#SentenceTranslation}}<div class='jp-sentence-translation'>{{SentenceTranslation}}</div>{{/SentenceTranslation}}{{#Picture}}<div class='jp-picture'>{{Picture}}</div>{{/Picture}}{{#FrequencyRank}}<div class='jp-frequency'>Freq: {{FrequencyRank}}</div>{{/FrequencyRank}})",
};

// Serves every type whose row is not marked japanese, phrases included. The rule for bold text
// inside vocab-context colours the word that build_context_html marks, so the class name in the
// templates and the one here must agree.
constexpr std::string_view kCommonCss = R"(/* The card and the marked word of the example sentence. */
.card {
  font-family: arial;
  font-size: 20px;
  text-align: center;
  color: black;
  background-color: white;
}

/* The looked-up word inside its sentence. */
.vocab-context b {
  font-weight: 700;
  color: #d63a3a;
}

.nightMode .vocab-context b {
  color: #ff7a7a;
}
)";

// Used instead of kCommonCss, not on top of it, so it carries its own card and night mode rules.
// The jp- classes are those of the Japanese templates; renaming one means changing both. The
// templates put Reading on the card, but jp-reading hides it. The pitch drawing changes colour at
// night only where it is drawn with currentColor.
constexpr std::string_view kJapaneseCss =
    R"(/* Japanese cards: sentence, headword with furigana, pitch drawing, glossary. */
.card {
  font-family: -apple-system, "Helvetica Neue", Helvetica, Arial, sans-serif;
  font-size: 20px;
  text-align: center;
  color: #1a1a1a;
  background-color: #fafafa;
  padding: 16px 12px;
}

/* Japanese text gets a font with Japanese glyph shapes. */
[lang="ja"] {
  font-family: -apple-system, "Hiragino Sans", "Hiragino Kaku Gothic ProN", "Yu Gothic", "Meiryo", "Noto Sans CJK JP", sans-serif;
}

/* One readable column on wide screens. */
.jp-sentence-audio, .jp-sentence, .jp-head, .jp-pitch, .jp-glossary, .jp-sentence-translation {
  max-width: 680px;
  margin-left: auto;
  margin-right: auto;
}

.jp-sentence-audio {
  margin-top: 0;
  margin-bottom: 8px;
}

/* The example sentence, with room for furigana. */
.jp-sentence {
  font-size: 22px;
  line-height: 1.85;
  margin-top: 0;
  margin-bottom: 0;
}

.jp-sentence b {
  font-weight: 700;
  color: #d63a3a;
}

/* The headword. */
.jp-head {
  font-size: 38px;
  line-height: 1.5;
  margin-top: 18px;
  margin-bottom: 0;
}

.jp-head ruby rt {
  color: #777;
  font-weight: 400;
}

/* The part-of-speech badge beside the headword. */
.jp-pos {
  display: inline-block;
  font-size: 11px;
  font-weight: 600;
  letter-spacing: 0.04em;
  text-transform: uppercase;
  color: #666;
  background: #ececec;
  border-radius: 4px;
  padding: 3px 8px;
  margin-left: 14px;
  vertical-align: 0.4em;
}

/* The pitch drawing takes the text colour through currentColor. */
.jp-pitch {
  margin-top: 6px;
  margin-bottom: 0;
  display: block;
  text-align: center;
}

.jp-pitch svg {
  color: #2a2a2a;
  overflow: visible;
}

/* The reading stays searchable but the furigana already shows it. */
.jp-reading {
  display: none;
}

.jp-glossary, .jp-sentence-translation {
  margin-top: 6px;
  margin-bottom: 0;
  line-height: 1.65;
}

/* More space after the headword block than between its own lines. */
.jp-pitch + .jp-glossary, .jp-pitch + .jp-sentence-translation, .jp-head + .jp-glossary, .jp-head + .jp-sentence-translation, .jp-head + .jp-sentence-audio {
  margin-top: 18px;
}

.jp-glossary {
  font-size: 17px;
}

/* The part-of-speech prefix of a glossary line. */
.jp-glossary i {
  color: #777;
  font-size: 0.82em;
  font-style: italic;
  margin-right: 4px;
}

.jp-sentence-translation {
  font-size: 16px;
  color: #555;
}

.jp-picture {
  margin: 14px auto 0;
  max-width: 520px;
}

.jp-picture img {
  max-width: 100%;
  height: auto;
  border-radius: 4px;
}

.jp-frequency {
  font-size: 13px;
  color: #999;
  margin-top: 8px;
}

/* Night mode. */
.nightMode .card, .nightMode.card {
  color: #e6e6e6;
  background-color: #1f1f1f;
}

.nightMode .jp-sentence b {
  color: #ff7a7a;
}

.nightMode .jp-head ruby rt, .nightMode .jp-pos, .nightMode .jp-glossary i, .nightMode .jp-sentence-translation, .nightMode .jp-frequency {
  color: #b3b3b3;
}

.nightMode .jp-pos {
  background: #2e2e2e;
}

.nightMode .jp-pitch svg {
  color: #d6d6d6;
}
)";

// The opening of the LaTeX document that Anki wraps around LaTeX in a field. It leaves the
// document environment open; the latexPost text in build_models_json closes it, so the two belong
// together.
constexpr std::string_view kLatexPre =
    "\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n\\usepackage[utf8]{inputenc}\n"
    "\\usepackage{amssymb,amsmath}\n\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n\\begin{document}\n";

// The enum value is used directly as the index, without a range check, so the rows must stand in
// the order of the AnkiNoteType values, and a new type needs its row in the matching place. The
// table is built once, on the first call, and lives until the program ends, which is why a
// reference can be returned.
const NoteTypeInfo& info(AnkiNoteType type) {
  static const std::array<NoteTypeInfo, 5> kTypes = {{
      {"VocabContext", "tavesh-vocab-model-v3", "Tavesh Vocab", kTemplates[0], kTemplates[1], false, {1, 2}},
      {"JPVocab", "tavesh-jp-vocab-v1", "Tavesh JP Vocab", kTemplates[2], kTemplates[3], true, {1, 6}},
      {"PhraseContext", "tavesh-phrase-model-v2", "Tavesh Phrases", kTemplates[4], kTemplates[5], false, {1}},
      {"VocabWord", "tavesh-vocab-word-v1", "Tavesh Vocab (Word-first)", kTemplates[6], kTemplates[7], false, {1}},
      {"JPVocabWord",
       "tavesh-jp-vocab-word-v1",
       "Tavesh JP Vocab (Word-first)",
       kTemplates[8],
       kTemplates[9],
       true,
       {1}},
  }};
  return kTypes[static_cast<size_t>(type)];
}

}  // namespace

// Chooses among the four vocabulary types by language and layout: a Japanese tag with WordFirst
// gives JPVocabWord, and any other language with another layout gives VocabContext. PhraseContext
// is never returned, so phrase exports have to name it themselves.
AnkiNoteType pick_variant(std::string_view source_lang, VocabCardLayout layout) {
  const bool word_first = layout == VocabCardLayout::WordFirst;
  if (vocab::is_japanese_tag(source_lang)) return word_first ? AnkiNoteType::JPVocabWord : AnkiNoteType::JPVocab;
  return word_first ? AnkiNoteType::VocabWord : AnkiNoteType::VocabContext;
}

std::string_view note_type_variant_name(AnkiNoteType type) { return info(type).variant; }
std::string_view note_type_key(AnkiNoteType type) { return info(type).key; }
std::string_view note_type_name(AnkiNoteType type) { return info(type).name; }
// The two sheets are chosen by the row's japanese flag alone, so both layouts of a language share
// one look.
std::string_view note_type_css(AnkiNoteType type) { return info(type).japanese ? kJapaneseCss : kCommonCss; }

std::pair<std::string_view, std::string_view> note_type_templates(AnkiNoteType type) {
  return {info(type).front, info(type).back};
}

// The order is a contract: builders such as build_vocab_note return bare values in this order, and
// build_models_json numbers the fields by it. The two layouts of a language share one list and
// differ only in their templates. UID stands first because the model sorts by field 0.
std::vector<std::string> note_type_field_names(AnkiNoteType type) {
  switch (type) {
    case AnkiNoteType::VocabContext:
    case AnkiNoteType::VocabWord:
      return {"UID", "Word", "ContextHtml", "Definition", "Phonetic", "SentenceAudio", "Sources", "Audio"};
    case AnkiNoteType::JPVocab:
    case AnkiNoteType::JPVocabWord:
      return {"UID",      "Expression",          "ExpressionReading", "Reading",        "Glossary", "PartOfSpeech",
              "Sentence", "SentenceTranslation", "SentenceAudio",     "PitchAccentSVG", "Picture",  "FrequencyRank"};
    case AnkiNoteType::PhraseContext:
      return {"UID", "Phrase", "Translation", "Source", "SentenceAudio"};
  }
  // Reached only by a value that is none of the listed types; the cases above cover each row of
  // the table.
  return {};
}

// The id and the modification time are written as the caller gives them, and nothing here reads a
// clock or draws a number, so equal arguments give equal text.
std::string build_models_json(AnkiNoteType type, int64_t model_id, int64_t mod) {
  using nlohmann::json;  // std::map objects: keys come out in ascending byte order
  const NoteTypeInfo& t = info(type);
  json fields = json::array();
  int ord = 0;
  for (const std::string& name : note_type_field_names(type)) {
    // ord++ numbers the fields from 0 in list order, so UID gets 0 and Word or Expression gets 1,
    // the numbers that the required lists refer to.
    fields.push_back({{"name", name},
                      {"ord", ord++},
                      {"sticky", false},
                      {"rtl", false},
                      {"font", "Arial"},
                      {"size", 20},
                      {"description", ""},
                      {"plainText", false},
                      {"collapsed", false},
                      {"excludeFromSearch", false}});
  }
  // The single template gives at most one card per note. The null did sets no deck of its own for
  // the card, and the empty bqfmt and bafmt leave Anki's browser with the normal question and
  // answer.
  json tmpl = {{"name", "Card"}, {"ord", 0},    {"qfmt", t.front}, {"afmt", t.back}, {"bqfmt", ""},
               {"bafmt", ""},    {"bfont", ""}, {"did", nullptr},  {"bsize", 0}};
  // The entry under req reads as template ord, rule, field ords: for VocabContext it is [0, "any",
  // [1, 2]], so card 0 exists once Word or ContextHtml has text. sortf 0 makes the UID the sort
  // field. In Anki's collection a usn of -1 marks an object as changed locally and not yet synced.
  json model = {{"css", note_type_css(type)},
                {"did", nullptr},
                {"flds", std::move(fields)},
                {"id", model_id},
                {"latexPost", "\\end{document}"},
                {"latexPre", kLatexPre},
                {"latexsvg", false},
                {"mod", mod},
                {"name", t.name},
                {"req", json::array({json::array({0, "any", t.required})})},
                {"sortf", 0},
                {"tmpls", json::array({std::move(tmpl)})},
                {"type", 0},
                {"usn", -1}};
  // Writes compact JSON and leaves non-ASCII characters as UTF-8 instead of escaping them. The
  // replace handler puts U+FFFD in place of ill-formed UTF-8, where the default handler would
  // throw.
  return model.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace anki
