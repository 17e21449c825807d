// The package export end to end through varnook-invoke, as the front end meets it: the command
// table, the argument records, the events and the result, with real ffmpeg cutting a clip out
// of a spoken lesson and the checker reading the package.

#include <gtest/gtest.h>

#include "anki/note_fields.h"
#include "anki_fixtures.h"
#include "shell/json.h"

namespace anki {
namespace {

using namespace anki_test;
using shell::Json;

// Runs the real program as a separate process. The test writes words and lessons through its own
// pool, and the program finds them because XDG_DATA_HOME points to the folder that holds this
// database.
class Invoke : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "tmp");
    pool = open_db(dir / "data" / "com.tollenvaart.varnook");
  }

  // The JSON lines varnook-invoke printed: the events, then the result.
  std::vector<Json> invoke(const std::string& command, const Json& args) {
    // Data, cache and temporary files all go below the test's folder, so a run does not touch the
    // user's own files and leftovers can be found.
    std::string out =
        test::run_program({VARNOOK_BINARY_DIR "/varnook-invoke", command, args.dump()},
                          {"XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CACHE_HOME=" + (dir / "cache").string(),
                           "TMPDIR=" + (dir / "tmp").string()},
                          test::kAnswerExits);
    std::vector<Json> lines;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(Json::parse(out.substr(start, end - start)));
    return lines;
  }

  // Turns the event lines into short texts such as "building 40". The result line has no "event"
  // key and is skipped, so all printed lines can be passed in.
  static std::vector<std::string> progress(const std::vector<Json>& lines) {
    std::vector<std::string> out;
    for (const Json& line : lines)
      if (line.contains("event"))
        out.push_back(
            fmt::format("{} {}", line["payload"]["phase"].get<std::string>(), line["payload"]["progress"].get<int>()));
    return out;
  }

  test::TempDir dir;
  std::shared_ptr<db::Pool> pool;
};

double probe_seconds(const fs::path& file) {
  std::string out = test::run_program(
      {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()}, {});
  // When ffprobe prints nothing, -1 makes the duration checks fail with a readable number, where
  // stod would throw on the empty text.
  return out.empty() ? -1.0 : std::stod(out);
}

TEST_F(Invoke, VocabularyFromALessonAndABook) {
  // A spoken lesson of a few seconds, as the app would have it after a transcription.
  const fs::path wav = dir / "speech.wav", lesson_media = dir / "lesson.m4a";
  ASSERT_EQ(test::run_program({"/usr/bin/espeak-ng", "-w", wav.string(),
                               "The quick brown fox jumps over the lazy dog. It was a sunny day in the park."},
                              {}),
            "");
  test::run_program({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", lesson_media.string()},
                    {});
  // The clip ends at 2.25 + 0.3 = 2.55 s, so the recording must be longer than that for the length
  // check to mean anything.
  ASSERT_GT(probe_seconds(lesson_media), 3.0);
  add_lesson(*pool, "lesson1", lesson_media.string(), "Fox lesson");
  add_segment(*pool, "lesson1", 0, 0.5, 2.25);
  // The angle brackets put markup characters into a title that the exported package has to carry
  // and still pass the checker.
  add_book(*pool, std::string(64, 'c'), "A <book>");
  // Newer than "park", so "fox" comes first in the export.
  int64_t fox = add_word(*pool, {.word = "fox", .updated_at = 2000});
  add_sentence(*pool, fox,
               {.sentence = "The quick brown fox.", .kind = "lesson", .source_id = "lesson1", .segment = 0});
  // Its sentence comes from a book, so there is nothing to cut. The result below therefore counts
  // two words but one clip, and no generated speech.
  int64_t park = add_word(*pool, {.word = "park", .updated_at = 1000});
  add_sentence(*pool, park,
               {.sentence = "A day in the park.", .kind = "book", .source_id = std::string(64, 'c'), .chapter = 2});

  const fs::path out = dir / "vocab.apkg";
  auto lines = invoke(
      "export_vocab_apkg",
      {{"filter",
        {{"sourceLang", "en"}, {"targetLang", "de"}, {"scope", {{"kind", "allSources"}}}, {"statuses", Json::array()}}},
       {"options", {{"deckName", "Words"}, {"includeAudio", true}}},
       {"outputPath", out.string()}});
  ASSERT_FALSE(lines.empty());
  // Two words divide the stretch from 5 to 75 into steps of 35, which gives 5, 40 and 75.
  EXPECT_EQ(progress(lines), (std::vector<std::string>{"querying 0", "building 5", "building 40", "building 75",
                                                       "packaging 80", "packaging 100", "done 100"}));
  const Json& result = lines.back();
  ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
  // Comparing the dumped text checks the key names, the values and that no further key is present.
  EXPECT_EQ(result["v"].dump(),
            fmt::format(R"({{"wordsExported":2,"sentencesExported":2,"ttsGenerated":0,"sentenceClipsExported":1,)"
                        R"("outputPath":"{}","totalBytes":{}}})",
                        out.string(), fs::file_size(out)));
  EXPECT_EQ(check_package(out), "OK");
  EXPECT_TRUE(folder_names(dir / "tmp").empty());

  // The clip covers the segment widened by 0.1 s before and 0.3 s after.
  EXPECT_EQ(test::run_program({"/usr/bin/unzip", "-p", out.string(), "media"}, {}),
            fmt::format(R"({{"0":"vocab_sent_{}.mp3"}})", fox));
  // Measured on the decoded audio: an MP3's container duration also counts the encoder's padding.
  test::run_program({"/usr/bin/unzip", "-o", "-q", out.string(), "0", "-d", (dir / "x").string()}, {});
  test::run_program({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", (dir / "x" / "0").string(), "-f", "wav",
                     (dir / "x" / "clip.wav").string()},
                    {});
  // The segment from 0.5 to 2.25 becomes 0.4 to 2.55, which is 2.15 s. The tolerance of 0.05 s
  // allows for small differences from encoding.
  EXPECT_NEAR(probe_seconds(dir / "x" / "clip.wav"), 2.55 - 0.4, 0.05);

  // The same lesson's segment as a phrase gets its clip; a phrase of the book has no speech
  // service to fall back on and goes without audio.
  const fs::path phrases = dir / "phrases.apkg";
  // The second phrase has no video id and no times, so those keys are optional in the arguments.
  lines = invoke("export_phrases_apkg",
                 {{"filter",
                   {{"sourceLang", "en"},
                    {"targetLang", "de"},
                    {"phrases",
                     {{{"sourceText", "The quick brown fox."},
                       {"translation", "Der schnelle braune Fuchs."},
                       {"videoId", "lesson1"},
                       {"startSecs", 0.5},
                       {"endSecs", 2.25}},
                      {{"sourceText", "A day in the park."}, {"translation", "Ein Tag im Park."}}}}}},
                  {"options", {{"deckName", "Phrases"}, {"includeAudio", true}}},
                  {"outputPath", phrases.string()}});
  ASSERT_FALSE(lines.empty());
  // With audio, the two phrases first take progress from 5 to 40 and then their notes take it from
  // 40 to 75. Each step is 17.5, so 22.5 is reported as 23 and 57.5 as 58.
  EXPECT_EQ(progress(lines), (std::vector<std::string>{"building 5", "building 23", "building 40", "building 58",
                                                       "building 75", "packaging 80", "packaging 100", "done 100"}));
  ASSERT_TRUE(lines.back()["ok"].get<bool>()) << lines.back().dump();
  EXPECT_EQ(lines.back()["v"].dump(), fmt::format(R"({{"phrasesExported":2,"phrasesSkipped":0,"audioClipsExported":1,)"
                                                  R"("outputPath":"{}","totalBytes":{}}})",
                                                  phrases.string(), fs::file_size(phrases)));
  EXPECT_EQ(check_package(phrases), "OK");
  // The name in the media map comes from the phrase's UID, so the expected one is cut out after
  // the last colon.
  const std::string uid = phrase_uid("en", "de", "The quick brown fox.");
  EXPECT_EQ(test::run_program({"/usr/bin/unzip", "-p", phrases.string(), "media"}, {}),
            fmt::format(R"({{"0":"phrase_{}.mp3"}})", uid.substr(uid.rfind(':') + 1)));
  EXPECT_TRUE(folder_names(dir / "tmp").empty());
}

TEST_F(Invoke, PreviewsAndRefusals) {
  int64_t id =
      add_word(*pool, {.word = "house", .definition = R"([{"pos":"noun","senses":"[{\"glosses\":[\"Haus\"]}]"}])"});
  auto card = invoke("preview_vocab_card",
                     {{"vocabId", id}, {"sourceLang", "en"}, {"targetLang", "de"}, {"layout", "word_first"}});
  // A preview prints its result and no events.
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0]["v"]["variant"], "VocabWord");
  EXPECT_EQ(card[0]["v"]["fields"].size(), 8u);
  EXPECT_EQ(card[0]["v"]["fields"]["Definition"], "<i>noun</i> - Haus");
  EXPECT_EQ(card[0]["v"]["fields"]["UID"], uid_field(vocab_uid("en", "de", "house")));
  auto other_pair = invoke("preview_vocab_card",
                           {{"vocabId", id}, {"sourceLang", "en"}, {"targetLang", "fr"}, {"layout", "word_first"}});
  // The word exists for German only. Another pair is answered with null and not with an error, so
  // "ok" stays true.
  EXPECT_EQ(other_pair.back().dump(), R"({"ok":true,"v":null})");
  // Also passes null for the dictionaries, which the command has to accept.
  auto ja = invoke("preview_vocab_card", {{"vocabId", id},
                                          {"sourceLang", "ja-jp"},
                                          {"targetLang", "de"},
                                          {"layout", "sentence_first"},
                                          {"dicts", nullptr}});
  EXPECT_EQ(ja.back()["v"], nullptr);  // the word is stored under en, not ja-jp
  // Five texts in a row: each lands in its own field.
  auto phrase = invoke("preview_phrase_card", {{"sourceText", "a < b"},
                                               {"translation", "a kleiner b"},
                                               {"source", "Lesson 1"},
                                               {"sourceLang", "en"},
                                               {"targetLang", "de"}});
  EXPECT_EQ(phrase.back()["v"]["variant"], "PhraseContext");
  EXPECT_EQ(phrase.back()["v"]["fields"]["Phrase"], "a &lt; b");
  EXPECT_EQ(phrase.back()["v"]["fields"]["Translation"], "a kleiner b");
  EXPECT_EQ(phrase.back()["v"]["fields"]["Source"], "Lesson 1");
  // The UID is computed from the phrase as typed, while the Phrase field holds the escaped text.
  EXPECT_EQ(phrase.back()["v"]["fields"]["UID"], uid_field(phrase_uid("en", "de", "a < b")));
  // A phrase of nothing but spaces has no card, and that too is a null result and not an error.
  EXPECT_EQ(
      invoke("preview_phrase_card",
             {{"sourceText", "   "}, {"translation", ""}, {"source", ""}, {"sourceLang", "en"}, {"targetLang", "de"}})
          .back()
          .dump(),
      R"({"ok":true,"v":null})");

  // The folder really exists, so the refusal below cannot come from a missing folder.
  fs::create_directories(dir / ".ssh");
  // An empty id list selects no words.
  const Json filter = {{"sourceLang", "en"},
                       {"targetLang", "de"},
                       {"scope", {{"kind", "words"}, {"ids", Json::array()}}},
                       {"statuses", Json::array()}};
  struct Case {
    const char* name;
    std::string path;
    Json filter;
    const char* want;
  };
  // Both cases use the empty selection. The first one reports the folder instead, which shows that
  // the path is checked before any words are looked up.
  const Case cases[] = {
      {"SensitiveFolder", (dir / ".ssh" / "v.apkg").string(), filter,
       "refusing to write inside sensitive directory: .ssh"},
      {"EmptySelection", (dir / "v.apkg").string(), filter, "No vocabulary words match the selected filter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The options leave out includeAudio, which may be absent.
    auto lines =
        invoke("export_vocab_apkg", {{"filter", c.filter}, {"options", {{"deckName", "D"}}}, {"outputPath", c.path}});
    // Both sides are dumped by the same JSON type, so the order of the keys cannot make them
    // differ. Only the last line is compared, as progress events may come before it.
    EXPECT_EQ(lines.back().dump(), Json({{"ok", false}, {"e", c.want}}).dump());
    EXPECT_FALSE(fs::exists(c.path));
    EXPECT_TRUE(folder_names(dir / "tmp").empty());
  }
}

}  // namespace
}  // namespace anki
