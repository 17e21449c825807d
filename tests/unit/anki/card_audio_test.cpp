// Card audio against a fake ffmpeg that logs its arguments: which clip is cut, when speech is
// used instead, and that no failure stops an export.

#include <gtest/gtest.h>

#include "anki/card_audio.h"
#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "anki_fixtures.h"

namespace anki {
namespace {

using namespace anki_test;

// Runs the audio builders against a real database, a fake ffmpeg and a scripted speech service.
// The content of a result shows its origin: "MEDIA" comes from the lesson file and "SPOKEN" from
// the speech service. The lessons differ in their URL, and only "local" names a file that can be
// cut.
class CardAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_db(dir / "data");
    fs::create_directories(folder);
    test::write_file(media, "MEDIA");
    add_lesson(*pool, "local", media.string(), "Local");
    add_lesson(*pool, "web", "https://example.invalid/v", "Web");
    add_lesson(*pool, "gone", (dir / "moved.mp4").string(), "Gone");
    add_lesson(*pool, "relative", "talk.mp4", "Relative");
    add_lesson(*pool, "folder", dir.path().string(), "Folder");
    add_segment(*pool, "local", 3, 12.5, 15.0);
    add_segment(*pool, "local", 4, 0.05, 1.0);
    add_segment(*pool, "local", 5, 1.234, 5.678);
    // Starts and ends at 2.0, so it has no length and must lead to speech instead of a cut.
    add_segment(*pool, "local", 6, 2.0, 2.0);
    for (const char* lesson : {"web", "gone", "relative", "folder"}) add_segment(*pool, lesson, 3, 12.5, 15.0);
  }

  // Asks for the audio of word 42, whose id gives the file name vocab_sent_42.mp3. The word and
  // the sentence have different texts, so a speech request shows which of them was spoken.
  SentenceAudioResult clip_for(const std::string& lesson, int64_t segment) {
    VocabExportRow row{.id = 42, .word = "word"};
    VocabExportSentence sentence{
        .sentence = "The sentence.", .source_kind = "lesson", .source_id = lesson, .segment_idx = segment};
    return build_sentence_clip(*pool, speech, row, "en", folder, sentence);
  }

  test::TempDir dir;
  // Built from dir, as are the media path and the fake ffmpeg, so dir has to be declared before
  // them.
  fs::path folder = dir / "work";
  fs::path media = dir / "talk.mp4";
  FakeFfmpeg ffmpeg{dir.path()};
  ScriptedSpeech speech{std::string("SPOKEN")};
  std::shared_ptr<db::Pool> pool;
};

TEST_F(CardAudio, CutsTheWidenedSegment) {
  struct Case {
    int64_t segment;
    const char* start;
    const char* end;
  };
  // The cut starts 0.1 s early and ends 0.3 s late: 12.5 to 15.0 becomes 12.4 to 15.3. Segment 4
  // starts at 0.05, where 0.1 less would be negative, so it starts at 0.
  const Case cases[] = {{3, "12.4", "15.3"}, {4, "0", "1.3"}, {5, "1.134", "5.978"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    SentenceAudioResult r = clip_for("local", c.segment);
    EXPECT_EQ(r.kind, SentenceAudioResult::Kind::LessonClip);
    ASSERT_TRUE(r.media);
    EXPECT_EQ(r.media->file_name, "vocab_sent_42.mp3");
    EXPECT_EQ(test::read_file(r.media->source), "MEDIA");
    // The log grows from case to case, so the last run is the one this case caused. The "file:"
    // prefix makes ffmpeg take the path as a local file even if it looks like a protocol.
    EXPECT_EQ(ffmpeg.runs().back(),
              (std::vector<std::string>{"-y", "-i", "file:" + media.string(), "-ss", c.start, "-to", c.end, "-vn",
                                        "-q:a", "4", (folder / "vocab_sent_42.mp3").string()}));
  }
  EXPECT_TRUE(speech.requests.empty());
}

TEST_F(CardAudio, NoUsableClipMeansSpeechOfTheSentence) {
  struct Case {
    const char* lesson;
    int64_t segment;
  };
  // The first four lessons have no usable local file: a web address, a missing file, a relative
  // path and a folder. The rest fail on the segment or the lesson: one without length, one that
  // does not exist, and an unknown lesson.
  const Case cases[] = {{"web", 3},   {"gone", 3},   {"relative", 3},    {"folder", 3},
                        {"local", 6}, {"local", 99}, {"nosuchlesson", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lesson);
    // Cleared for each case, so the comparison below proves that speech was requested exactly
    // once.
    speech.requests.clear();
    SentenceAudioResult r = clip_for(c.lesson, c.segment);
    EXPECT_EQ(r.kind, SentenceAudioResult::Kind::Speech);
    ASSERT_TRUE(r.media);
    EXPECT_EQ(test::read_file(r.media->source), "SPOKEN");
    EXPECT_EQ(speech.requests, (std::vector<std::pair<std::string, std::string>>{{"The sentence.", "en"}}));
    auto last = ffmpeg.runs().back();
    // The download goes through ffmpeg to add 0.15 s of silence and ends under the name a lesson
    // clip would have. The raw file is only an intermediate step and is removed afterwards.
    EXPECT_EQ(last, (std::vector<std::string>{"-y", "-i", "file:" + (folder / "vocab_sent_42_raw.mp3").string(), "-af",
                                              "apad=pad_dur=0.15", "-c:a", "libmp3lame", "-q:a", "4",
                                              (folder / "vocab_sent_42.mp3").string()}));
    EXPECT_FALSE(fs::exists(folder / "vocab_sent_42_raw.mp3"));
  }
}

TEST_F(CardAudio, FailuresDegradeButNeverThrow) {
  VocabExportRow row{.id = 7, .word = "word"};
  // The silence step fails (or is killed): the downloaded speech itself becomes the file.
  for (const char* mode : {"fail", "signal", "nooutput"}) {
    SCOPED_TRACE(mode);
    ffmpeg.set_mode(mode);
    // Without a sentence the word itself is spoken, as the request checked below shows.
    SentenceAudioResult r = build_sentence_clip(*pool, speech, row, "en", folder, std::nullopt);
    EXPECT_EQ(r.kind, SentenceAudioResult::Kind::Speech);
    ASSERT_TRUE(r.media);
    EXPECT_EQ(test::read_file(r.media->source), "SPOKEN");
    EXPECT_EQ(speech.requests.back().first, "word");
  }
  // A failed cut leaves no partial file and falls back to speech.
  ffmpeg.set_mode("fail");
  // In this mode both the cut and the silence step fail, and the result is still speech.
  EXPECT_EQ(clip_for("local", 3).kind, SentenceAudioResult::Kind::Speech);

  // Here the speech service gives nothing either, so the last resort is a result without audio.
  ScriptedSpeech broken{std::nullopt};
  EXPECT_EQ(build_sentence_clip(*pool, broken, row, "en", folder, std::nullopt).kind,
            SentenceAudioResult::Kind::NoAudio);
}

TEST_F(CardAudio, WithoutFfmpegNoAudioAtAll) {
  test::TempDir empty;
  // The override folder and PATH both point to an empty folder, so no ffmpeg can be found. The
  // speech service would still answer, yet the result has no audio.
  ScopedEnv bin("TAVESH_BIN_DIR", empty.path().string());
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(clip_for("local", 3).kind, SentenceAudioResult::Kind::NoAudio);
  EXPECT_TRUE(folder_names(folder).size() <= 1);  // at most the raw download, removed with the folder
  EXPECT_FALSE(fs::exists(folder / "vocab_sent_42.mp3"));
}

TEST_F(CardAudio, PhrasesLookUpEachLessonOnce) {
  // Owned by the caller and passed to every call, which is how lookups are shared between phrases.
  LessonUrlCache cache;
  PhraseNote local{
      .uid = "p:en:de:0123456789abcdef", .phrase = "Hi there", .clip = PhraseNote::Clip{"local", 1.0f, 2.0f}};
  PhraseNote web{.uid = "p:en:de:fedcba9876543210", .phrase = "Web one", .clip = PhraseNote::Clip{"web", 1.0f, 2.0f}};
  for (int i = 0; i < 10; ++i) {
    auto a = build_phrase_audio(*pool, speech, local, "en", cache, folder);
    ASSERT_TRUE(a);
    // The file name uses the part of the UID after its last colon.
    EXPECT_EQ(a->file_name, "phrase_0123456789abcdef.mp3");
    EXPECT_EQ(test::read_file(a->source), "MEDIA");
    auto b = build_phrase_audio(*pool, speech, web, "en", cache, folder);
    ASSERT_TRUE(b);
    EXPECT_EQ(test::read_file(b->source), "SPOKEN");
  }
  // A lesson without a usable file is remembered as well, with an empty value, so it is not looked
  // up again for each phrase.
  EXPECT_EQ(cache, (LessonUrlCache{{"local", media.string()}, {"web", std::nullopt}}));
  // The cache answers from now on, even after the lesson changed in the database.
  pool->get()->cached("UPDATE lessons SET url = 'https://x.invalid/' WHERE id = 'local'").run();
  auto again = build_phrase_audio(*pool, speech, local, "en", cache, folder);
  ASSERT_TRUE(again);
  // A fresh lookup would find the web address and fall back to "SPOKEN".
  EXPECT_EQ(test::read_file(again->source), "MEDIA");
}

}  // namespace
}  // namespace anki
