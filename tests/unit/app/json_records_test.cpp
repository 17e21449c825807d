// JSON forms of the records: the writers' exact bytes, round trips, and the argument readers
// with their messages.
#include <gtest/gtest.h>

#include "app/json_anki.h"
#include "app/json_books.h"
#include "app/json_db.h"
#include "app/json_lessons.h"
#include "app/json_media.h"
#include "app/json_vocab.h"
#include "db/db.h"

namespace {

using shell::Json;

// Goes through the type's own conversion to Json and then the shell's writer, so the expected
// strings below pin key order, number format and escaping byte for byte, not just equal values.
template <class T>
std::string write(const T& value) {
  return shell::write_json(Json(value));
}

// Parsing and conversion are two steps: the text must be well-formed JSON first, and a value of
// the wrong shape is then reported by the conversion as a JsonReadError, which read_error relies
// on.
template <class T>
T read(const char* text) {
  return shell::read_json<T>(shell::parse_json(text));
}

// Turns a refused argument into its message so that tables can compare it. Input that is accepted
// by mistake gives "(no error)", which shows up as an ordinary mismatch, while an exception of
// another type is not caught and fails the test.
template <class T>
std::string read_error(const char* text) {
  try {
    read<T>(text);
  } catch (const shell::JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}

// A word can come as an object or as an array in the order word, start, end, reading, but it is
// written in one form only: an object with fixed key order, from which an empty reading is left
// out.
TEST(DbJson, WordArgumentsRoundTripToTheSameBytes) {
  struct Case {
    const char* name;
    const char* argument;
    const char* written;
  };
  // Times are kept in single precision and written with the shortest digits that give the same
  // float back: 1.23456789 becomes 1.2345679, whole numbers gain ".0" (2 becomes 2.0), and 1e-7
  // gets a two-digit exponent, 1e-07. Unknown keys such as "x" are ignored, and the order of the
  // keys in the argument does not matter.
  const Case cases[] = {
      {"ArrayForm", R"([" Hi", 0.1, 2, "ひ"])", R"({"word":" Hi","start":0.1,"end":2.0,"reading":"ひ"})"},
      {"ArrayWithoutReading", R"(["a", 1, 2])", R"({"word":"a","start":1.0,"end":2.0})"},
      {"MissingReading", R"({"word":"a","start":0,"end":3})", R"({"word":"a","start":0.0,"end":3.0})"},
      {"IntegralFloats", R"({"end":7.0,"start":-1,"word":"b","x":null})", R"({"word":"b","start":-1.0,"end":7.0})"},
      {"SinglePrecision", R"({"word":"c","start":1.23456789,"end":1e-7})",
       R"({"word":"c","start":1.2345679,"end":1e-07})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first pass brings either form to the written one; the second read and write must change
    // nothing, so a written word can be passed back as an argument without drifting.
    std::string once = write(read<db::TranscriptWord>(c.argument));
    EXPECT_EQ(once, c.written);
    EXPECT_EQ(write(read<db::TranscriptWord>(once.c_str())), once);
  }
}

TEST(DbJson, RowWritersKeepTheirKeysAndNulls) {
  // The rows are filled by position, so a field added or moved in the struct shifts these values.
  // The six empty optionals must each appear as an explicit null: unlike a word's empty reading,
  // an absent column keeps its key.
  lessons::LessonRow lesson{"L",
                            "https://v",
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            1700000000,
                            "video",
                            3,
                            0};
  EXPECT_EQ(write(lesson),
            R"({"id":"L","url":"https://v","title":null,"uploader":null,"duration":null,"thumbnail":null,)"
            R"("target_lang":null,"source_lang":null,"created_at":1700000000,"media_type":"video",)"
            R"("segment_count":3,"translated_count":0})");

  // 2.5299999713897705 is the double that the float 2.53 widens to. Segment rows hold doubles, so
  // it is written in full and not shortened to 2.53. The words column is stored text and goes out
  // as a JSON string without being parsed, which is why "not json" does no harm here.
  lessons::SegmentRow segment{7, "L", 0, 1.0, 2.5299999713897705, std::nullopt, -20, 0, "Hi", std::nullopt, "not json"};
  EXPECT_EQ(write(segment),
            R"({"id":7,"video_id":"L","idx":0,"start":1.0,"end":2.5299999713897705,"speech_start":null,)"
            R"("start_offset_ms":-20,"end_offset_ms":0,"original":"Hi","translation":null,"words":"not json"})");

  vocab::VocabRow vocab{4, "chat", "fr", "en", 3, std::nullopt, "ʃa", std::nullopt, 10, 20};
  EXPECT_EQ(write(vocab), R"({"id":4,"word":"chat","sourceLang":"fr","targetLang":"en","status":3,"definition":null,)"
                          R"("phonetic":"ʃa","lessonId":null,"createdAt":10,"updatedAt":20})");

  books::BookRow book{"B", "/b.epub", "T", std::nullopt, "fr", std::nullopt, std::nullopt, 12, 3, 1, 99};
  EXPECT_EQ(write(book),
            R"({"id":"B","source_path":"/b.epub","title":"T","author":null,"language":"fr","target_lang":null,)"
            R"("cover_path":null,"block_count":12,"last_block_idx":3,"last_chapter_idx":1,"created_at":99})");

  // A missing splitVocabId is written as null beside isSplit, and an empty list of rows is "[]",
  // not null.
  vocab::SurfaceFormRow form{"went", false, std::nullopt};
  EXPECT_EQ(write(form), R"({"surface":"went","isSplit":false,"splitVocabId":null})");
  EXPECT_EQ(write(std::vector<vocab::VocabRow>{}), "[]");
}

TEST(DbJson, CommandResultForms) {
  // With nothing transcribed the segments key is still there as an empty list, and a zero audio
  // length is written 0.0 because the field is floating point, whereas transcription_ms stays a
  // plain integer.
  media::TranscriptionResult empty{{}, "en", {0, 0.0, "cpu", std::nullopt, 4}};
  EXPECT_EQ(write(empty), R"({"segments":[],"source_lang":"en","perf":{"transcription_ms":0,"audio_seconds":0.0,)"
                          R"("backend":"cpu","device":null,"threads":4}})");

  // Segment and word times are floats here, so 0.1f is written 0.1 rather than its widened double
  // 0.10000000149011612. The word's empty reading is dropped, as it is when a word is written
  // alone.
  media::TranscriptionResult one{
      {{"Hi", 0.1f, 2.0f, 0.1f, {{" Hi", 0.1f, 2.0f, ""}}}}, "fr", {1500, 2.0, "vulkan", "gpu0", 8}};
  EXPECT_EQ(write(one),
            R"({"segments":[{"text":"Hi","start":0.1,"end":2.0,"speech_start":0.1,)"
            R"("words":[{"word":" Hi","start":0.1,"end":2.0}]}],"source_lang":"fr",)"
            R"("perf":{"transcription_ms":1500,"audio_seconds":2.0,"backend":"vulkan","device":"gpu0","threads":8}})");

  // An absent preview or string is null, while an existing but empty one keeps its form: all keys
  // for the preview, "" for the string. A caller can therefore tell "nothing" from "empty".
  EXPECT_EQ(shell::write_json(app::write_card_preview(anki::CardPreview{"PhraseContext", {}, "", "", ""})),
            R"({"variant":"PhraseContext","fields":{},"qfmt":"","afmt":"","css":""})");
  EXPECT_EQ(shell::write_json(app::write_card_preview(std::nullopt)), "null");
  EXPECT_EQ(shell::write_json(app::write_optional_string(std::string())), R"("")");
  EXPECT_EQ(shell::write_json(app::write_optional_string(std::nullopt)), "null");
}

TEST(DbJson, SegmentArgumentsReadBothForms) {
  // The first segment is an object with a null speechStart, no translation and an unknown key; the
  // second is an array in field order: idx 1, start 1.5, end 3, speechStart 1.6, original "b",
  // translation "B", then the words, which may be arrays themselves.
  auto segments = read<std::vector<lessons::SaveSegmentInput>>(
      R"([{"idx":0,"start":0,"end":1.5,"original":"a","speechStart":null,"words":[],"x":1},)"
      R"([1,1.5,3,1.6,"b","B",[["b",1.6,3]]]])");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].speech_start, std::nullopt);
  EXPECT_EQ(segments[0].words, std::vector<db::TranscriptWord>{});
  // The segment's own time is compared with the double 1.6, but the same number inside a word with
  // 1.6f, since words keep only single precision.
  EXPECT_EQ(segments[1].speech_start, 1.6);
  EXPECT_EQ(segments[1].translation, "B");
  EXPECT_EQ(segments[1].words, (std::vector<db::TranscriptWord>{{"b", 1.6f, 3.0f, ""}}));

  // As an object the keys may come in any order; as an array idx must come first. An empty
  // translation is a valid value and is not treated as missing.
  auto updates = read<std::vector<lessons::TranslationUpdate>>(R"([{"translation":"","idx":2},[3,"t"]])");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].idx, 2);
  EXPECT_EQ(updates[1].translation, "t");
}

TEST(DbJson, SegmentArgumentMessages) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // Values are checked as they are read and missing fields only afterwards, so {"start":"0"}
  // reports the wrong type although idx is missing too; of several missing fields the first in
  // field order is named. 9223372036854775808 is one more than the largest int64_t. An array that
  // is too short names the struct and its full length, one that is too long only says so. A word's
  // reading may be left out but not null.
  const Case segment_cases[] = {
      {"MissingOriginal", R"({"idx":0,"start":0,"end":1})", "missing field `original`"},
      {"MissingIdxFirst", R"({"start":0,"end":1})", "missing field `idx`"},
      {"FractionIdx", R"({"idx":2.5,"start":0,"end":1,"original":""})",
       "invalid type: floating point `2.5`, expected i64"},
      {"HugeIdx", R"({"idx":9223372036854775808,"start":0,"end":1,"original":""})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"WrongTypeBeforeMissing", R"({"start":"0"})", "invalid type: string \"0\", expected f64"},
      {"SixValues", R"([0,0,1,null,"a",null])", "invalid length 6, expected struct SaveSegmentInput with 7 elements"},
      {"EightValues", R"([0,0,1,null,"a",null,null,1])", "invalid length 8, expected fewer elements in array"},
      {"ScalarSegment", R"("x")", "invalid type: string \"x\", expected struct SaveSegmentInput"},
      {"WordsNotAList", R"({"idx":0,"start":0,"end":1,"original":"","words":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {"WordNullReading",
       R"({"idx":0,"start":0,"end":1,"original":"","words":[{"word":"a","start":0,"end":1,"reading":null}]})",
       "invalid type: null, expected a string"},
      {"WordTwoValues", R"({"idx":0,"start":0,"end":1,"original":"","words":[["a",0]]})",
       "invalid length 2, expected struct TranscriptWord with 4 elements"},
      {"WordFiveValues", R"({"idx":0,"start":0,"end":1,"original":"","words":[["a",0,1,"",2]]})",
       "invalid length 5, expected fewer elements in array"},
      {"WordScalar", R"({"idx":0,"start":0,"end":1,"original":"","words":[true]})",
       "invalid type: boolean `true`, expected struct TranscriptWord"},
  };
  for (const Case& c : segment_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error<lessons::SaveSegmentInput>(c.text), c.message);
  }
  // The text must be a string: null is refused here, although the empty string is accepted.
  EXPECT_EQ(read_error<lessons::TranslationUpdate>(R"({"idx":1,"translation":null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(read_error<lessons::TranslationUpdate>("[1]"),
            "invalid length 1, expected struct TranslationUpdate with 2 elements");
  EXPECT_EQ(read_error<lessons::TranslationUpdate>("7"),
            "invalid type: integer `7`, expected struct TranslationUpdate");
}

TEST(DbJson, ExportFiltersRead) {
  // Leaving out dicts and passing null both mean "not given", while an empty list stays an empty
  // list. The array form may stop after four of its five values because dicts is the last and
  // optional; three values are too few, as ExportFilterMessages shows.
  auto plain = read<anki::VocabExportFilter>(
      R"({"sourceLang":"fr","targetLang":"en","scope":{"kind":"allSources"},"statuses":[]})");
  EXPECT_EQ(plain.scope, anki::VocabScope{anki::VocabScope::AllSources{}});
  EXPECT_TRUE(plain.statuses.empty());
  EXPECT_EQ(plain.dicts, std::nullopt);

  auto null_dicts = read<anki::VocabExportFilter>(
      R"({"sourceLang":"fr","targetLang":"en","scope":{"kind":"allSources"},"statuses":[1,2],"dicts":null})");
  EXPECT_EQ(null_dicts.dicts, std::nullopt);
  EXPECT_EQ(null_dicts.statuses, (std::vector<int64_t>{1, 2}));
  auto empty_dicts = read<anki::VocabExportFilter>(
      R"({"sourceLang":"fr","targetLang":"en","scope":{"kind":"allSources"},"statuses":[],"dicts":[]})");
  EXPECT_EQ(empty_dicts.dicts, std::vector<std::string>{});
  auto positional = read<anki::VocabExportFilter>(R"(["fr","en",{"kind":"words","ids":[4,5]},[3]])");
  EXPECT_EQ(positional.scope, (anki::VocabScope{anki::VocabScope::Words{{4, 5}}}));

  struct ScopeCase {
    const char* name;
    const char* text;
    anki::VocabScope scope;
  };
  // The kind is found wherever it stands among the keys, and keys that belong to another kind are
  // ignored. In the array form the kind comes first and its fields follow, so ["book","b"] is the
  // book "b".
  const ScopeCase scopes[] = {
      {"ExtraKeyIgnored", R"({"kind":"allBooks","bookId":"b"})", {anki::VocabScope::AllBooks{}}},
      {"KindAfterField", R"({"bookId":"b","kind":"book"})", {anki::VocabScope::Book{"b"}}},
      {"Lesson", R"({"kind":"lesson","videoId":"v"})", {anki::VocabScope::Lesson{"v"}}},
      {"EmptyIds", R"({"kind":"words","ids":[]})", {anki::VocabScope::Words{}}},
      {"ArrayForm", R"(["book","b"])", {anki::VocabScope::Book{"b"}}},
      {"ArrayAllLessons", R"(["allLessons"])", {anki::VocabScope::AllLessons{}}},
  };
  for (const ScopeCase& c : scopes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read<anki::VocabScope>(c.text), c.scope);
  }

  // Only deckName is required, and it may be empty; audio is then off and the sentence comes first
  // on the card.
  auto defaults = read<anki::VocabExportOptions>(R"({"deckName":""})");
  EXPECT_FALSE(defaults.include_audio);
  EXPECT_EQ(defaults.layout, anki::VocabCardLayout::SentenceFirst);
  // For vocabulary options includeTts is a second name for includeAudio.
  EXPECT_TRUE(read<anki::VocabExportOptions>(R"({"deckName":"d","includeTts":true})").include_audio);
  EXPECT_EQ(read<anki::VocabExportOptions>(R"({"deckName":"d","layout":"word_first"})").layout,
            anki::VocabCardLayout::WordFirst);
  // A layout may also be written as an object whose single key is the variant and whose value is
  // null; it must give the same result as the plain string.
  EXPECT_EQ(read<anki::VocabExportOptions>(R"({"deckName":"d","layout":{"word_first":null}})").layout,
            anki::VocabCardLayout::WordFirst);
  // Phrase options do not know includeTts: it is skipped like any unknown key and audio stays off.
  EXPECT_FALSE(read<anki::PhraseExportOptions>(R"({"deckName":"d","includeTts":true})").include_audio);

  // A missing source becomes an empty string, whereas missing video and end time stay absent. In
  // the array form the first two values, source text and translation, are enough.
  auto phrase = read<anki::PhrasePayload>(R"({"sourceText":"s","translation":"t","startSecs":12})");
  EXPECT_EQ(phrase.source, "");
  EXPECT_EQ(phrase.video_id, std::nullopt);
  EXPECT_EQ(phrase.start_secs, 12.0f);
  EXPECT_EQ(phrase.end_secs, std::nullopt);
  auto phrases = read<anki::PhraseExportFilter>(R"({"sourceLang":"fr","targetLang":"en","phrases":[["a","b"]]})");
  ASSERT_EQ(phrases.phrases.size(), 1u);
  EXPECT_EQ(phrases.phrases[0].translation, "b");
}

TEST(DbJson, ExportFilterMessages) {
  struct Case {
    const char* name;
    // A plain function pointer lets one table mix argument types: each row carries the read_error
    // instance for the type it tests.
    std::string (*read)(const char*);
    const char* text;
    const char* message;
  };
  auto filter = &read_error<anki::VocabExportFilter>;
  auto scope = &read_error<anki::VocabScope>;
  auto options = &read_error<anki::VocabExportOptions>;
  auto phrase = &read_error<anki::PhrasePayload>;
  auto phrases = &read_error<anki::PhraseExportFilter>;
  // Both audio keys together are a duplicate even though their names differ, and the message uses
  // includeAudio. Fields with a default may be left out, but null is refused for audio, layout and
  // source. In ["allBooks","x"] that kind has no fields, so "x" is left over and the reported
  // length 2 counts the kind as well. A key in the wrong case is unknown and skipped, so
  // SourceLang ends as a missing sourceLang.
  const Case cases[] = {
      {"KindCaseSensitive", scope, R"({"kind":"Book","bookId":"b"})",
       "unknown variant `Book`, expected one of `book`, `lesson`, `allBooks`, `allLessons`, `allSources`, `words`"},
      {"KindMissing", scope, R"({"bookId":"b"})", "missing field `kind`"},
      {"KindNotText", scope, R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {"ScopeScalar", scope, R"("book")", "invalid type: string \"book\", expected internally tagged enum VocabScope"},
      {"FieldMissing", scope, R"({"kind":"book"})", "missing field `bookId`"},
      {"FractionId", scope, R"({"kind":"words","ids":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
      {"ArrayLeftOver", scope, R"(["allBooks","x"])", "invalid length 2, expected fewer elements in array"},
      {"BothAudioKeys", options, R"({"deckName":"d","includeAudio":false,"includeTts":true})",
       "duplicate field `includeAudio`"},
      {"LayoutNull", options, R"({"deckName":"d","layout":null})", "invalid type: null, expected string or map"},
      {"LayoutUnknown", options, R"({"deckName":"d","layout":"cloze"})",
       "unknown variant `cloze`, expected `sentence_first` or `word_first`"},
      {"LayoutTwoKeys", options, R"({"deckName":"d","layout":{"word_first":null,"sentence_first":null}})",
       "invalid value: map, expected map with a single key"},
      {"AudioNull", options, R"({"deckName":"d","includeAudio":null})", "invalid type: null, expected a boolean"},
      {"SourceNull", phrase, R"({"sourceText":"s","translation":"t","source":null})",
       "invalid type: null, expected a string"},
      {"PhraseSevenValues", phrase, R"(["a","b","",null,null,null,1])",
       "invalid length 7, expected fewer elements in array"},
      {"PhraseOneValue", phrase, R"(["a"])", "invalid length 1, expected struct PhrasePayload with 6 elements"},
      {"PhraseScalar", phrases, R"({"sourceLang":"fr","targetLang":"en","phrases":[7]})",
       "invalid type: integer `7`, expected struct PhrasePayload"},
      {"MisspeltKey", filter, R"({"SourceLang":"fr","targetLang":"en","scope":{"kind":"allSources"},"statuses":[]})",
       "missing field `sourceLang`"},
      {"FirstMissingInFieldOrder", filter, R"({"targetLang":"en","statuses":[]})", "missing field `sourceLang`"},
      {"WrongTypeBeforeMissing", filter, R"({"targetLang":5})", "invalid type: integer `5`, expected a string"},
      {"FilterNull", filter, "null", "invalid type: null, expected struct VocabExportFilter"},
      {"PhraseFilterNull", phrases, "null", "invalid type: null, expected struct PhraseExportFilter"},
      {"ThreeValues", filter, R"(["fr","en",{"kind":"allSources"}])",
       "invalid length 3, expected struct VocabExportFilter with 5 elements"},
      {"StatusesNotList", filter, R"({"sourceLang":"fr","targetLang":"en","scope":{"kind":"allSources"},"statuses":1})",
       "invalid type: integer `1`, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(c.text), c.message);
  }
}

}  // namespace
