// The vocabulary and phrase exports through AnkiConnect, against the stand-in's collection and a
// real application database: the request sequences of a first and a second run, the counts,
// the progress, and what a failure leaves behind.

#include <functional>

#include <gtest/gtest.h>

#include "anki/note_types.h"
#include "anki_fixtures.h"
#include "standins/fake_ankiconnect/fake_ankiconnect.h"
#include "support/error_text.h"
#include "support/recording_emitter.h"

namespace anki {
namespace {

using namespace anki_test;
using std::chrono::milliseconds;
using Fault = test::AnkiFault;
using test::error_of;
using Actions = std::vector<std::string>;

// Flattens the recorded events into one string such as "querying 0;done 100;", so that a single
// comparison pins phases, numbers and order together. An event under another name fails the check
// but still goes into the string. The recorder is only read here, so a test that wants the
// progress of a later run alone calls events_.take() before that run.
std::string progress_of(const test::RecordingEmitter& events) {
  std::string out;
  for (const auto& [name, payload] : events.events()) {
    EXPECT_EQ(name, "anki-export-progress");
    auto json = nlohmann::json::parse(payload);
    out += fmt::format("{} {};", json["phase"].get<std::string>(), json["progress"].get<int>());
  }
  return out;
}

// Takes head by value and appends n copies of action to it: {"findNotes", "notesInfo"} with
// "updateNoteFields" and 2 gives findNotes, notesInfo, updateNoteFields, updateNoteFields.
Actions repeated(Actions head, const std::string& action, size_t n) {
  head.insert(head.end(), n, action);
  return head;
}

// The members depend on their order: tmpdir_ reads dir_ in its initializer, so dir_ must be
// declared first, and the reverse order of destruction lets the pool and the variable go before
// the directory.
class AnkiConnectExport : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = open_db(dir_ / "data");
    // TMPDIR already names this folder when the members are built, but the folder itself only
    // comes into being here. The checks that it is empty after a run rest on the exports putting
    // their temporary files under it.
    fs::create_directories(dir_ / "tmp");
    base_ = anki_.start();
  }
  // Three words en->de with 2, 0 and 5 sentences.
  void add_three_words() {
    // The updated_at values fall in the order of insertion, so newest first and first inserted
    // give the same sequence. The sentence counts add up to 2 + 0 + 5 = 7, with Baum as the word
    // that has none.
    int64_t a = add_word(*pool_, {.word = "Haus", .updated_at = 3000, .definition = "house"});
    add_word(*pool_, {.word = "Baum", .updated_at = 2000});
    int64_t c = add_word(*pool_, {.word = "Hund", .updated_at = 1000});
    for (int i = 0; i < 2; ++i) add_sentence(*pool_, a, {.sentence = "Das Haus " + std::to_string(i)});
    for (int i = 0; i < 5; ++i) add_sentence(*pool_, c, {.sentence = "Der Hund " + std::to_string(i)});
  }
  // Audio is off unless a test asks for it, which keeps storeMediaFile out of the request lists
  // that the tests compare.
  VocabAnkiConnectResult export_vocab(const std::string& deck, bool audio = false) {
    VocabExportFilter filter{.source_lang = "en", .target_lang = "de"};
    VocabExportOptions options{.deck_name = deck, .include_audio = audio};
    return export_vocab_anki_connect(*pool_, events_, hooks_, filter, options, base_, milliseconds(10'000));
  }
  // Only the texts and the deck vary. The translation is derived from the text, so two texts that
  // differ only in spacing also get translations that differ only in spacing.
  PhraseAnkiConnectResult export_phrases(const std::vector<std::string>& texts, const std::string& deck) {
    PhraseExportFilter filter{.source_lang = "en", .target_lang = "de"};
    for (const std::string& t : texts) filter.phrases.push_back({.source_text = t, .translation = "tr " + t});
    return export_phrases_anki_connect(*pool_, events_, hooks_, filter, {.deck_name = deck}, base_,
                                       milliseconds(10'000));
  }

  test::TempDir dir_;
  ScopedEnv tmpdir_{"TMPDIR", (dir_ / "tmp").string()};
  std::shared_ptr<db::Pool> pool_;
  test::FakeAnkiConnect anki_;
  std::string base_;
  // Empty by default. The audio tests put a scripted speech source in here before they export.
  Neighbours hooks_;
  test::RecordingEmitter events_;
};

TEST_F(AnkiConnectExport, VocabFirstRunAddsSecondRunUpdates) {
  add_three_words();
  VocabAnkiConnectResult first = export_vocab("Words");
  EXPECT_EQ(first.words_added, 3u);
  EXPECT_EQ(first.words_updated, 0u);
  EXPECT_EQ(first.sentences_exported, 7u);
  EXPECT_EQ(first.deck_name, "Words");
  // The note type comes first, then the deck, and only then the search for existing notes. All
  // three new notes travel in a single addNotes request.
  EXPECT_EQ(anki_.actions(), (Actions{"version", "modelNames", "createModel", "updateModelStyling", "deckNames",
                                      "createDeck", "findNotes", "addNotes"}));
  // Every request of the command goes on one connection.
  EXPECT_EQ(anki_.connections(), 1u);
  // For three words the building steps fit 10 + 40 * i / 3, rounded: 23.3 gives 23, 36.7 gives 37,
  // and the last one lands on 50.
  EXPECT_EQ(progress_of(events_),
            "querying 0;building 23;building 37;building 50;uploading 55;uploading 60;uploading 100;done 100;");
  auto notes = anki_.notes();
  ASSERT_EQ(notes.size(), 3u);
  for (const auto& [id, note] : notes) {
    EXPECT_EQ(note.model, "Tavesh Vocab");
    EXPECT_EQ(note.deck, "Words");
    EXPECT_EQ(note.tags, (std::vector<std::string>{"tavesh", "tavesh:vocab"}));
  }
  // The UID joins a prefix, both languages and the lower-cased word, so "Haus" becomes
  // "v:en:de:haus". A later run recognises its notes by this field.
  EXPECT_EQ(notes.begin()->second.fields[0], (std::pair<std::string, std::string>{"UID", "v:en:de:haus"}));
  EXPECT_TRUE(folder_names(dir_ / "tmp").empty());

  // The learner edited a card type; the second run rewrites it and every note.
  auto model = *anki_.model("Tavesh Vocab");
  model.templates["Card 1"] = {"old", "old"};
  model.css = "old";
  // Stores the edited copy under the same name, so the second run meets a note type that exists
  // but differs from the application's own.
  anki_.add_model("Tavesh Vocab", model);
  anki_.clear_requests();
  // Drops the events of the first run, as the string compared below must cover the second run
  // alone.
  events_.take();
  VocabAnkiConnectResult second = export_vocab("Words");
  EXPECT_EQ(second.words_added, 0u);
  EXPECT_EQ(second.words_updated, 3u);
  // An existing note type has its fields and templates read before they are rewritten, and an
  // existing deck is not created again. Updates cost one updateNoteFields request per note, unlike
  // the single addNotes of the first run.
  EXPECT_EQ(anki_.actions(),
            repeated({"version", "modelNames", "modelFieldNames", "modelTemplates", "updateModelTemplates",
                      "updateModelStyling", "deckNames", "findNotes", "notesInfo"},
                     "updateNoteFields", 3));
  EXPECT_EQ(anki_.connections(), 1u);
  // The update steps fit 60 + 35 * i / 3, rounded: 71.7 gives 72, 83.3 gives 83, then 95. The jump
  // to 100 comes after the last note.
  EXPECT_EQ(progress_of(events_),
            "querying 0;building 23;building 37;building 50;uploading 55;uploading 72;uploading 83;uploading 95;"
            "uploading 100;done 100;");
  auto after = *anki_.model("Tavesh Vocab");
  EXPECT_EQ(after.templates["Card 1"].first, note_type_templates(AnkiNoteType::VocabContext).first);
  EXPECT_EQ(after.css, note_type_css(AnkiNoteType::VocabContext));
  EXPECT_EQ(anki_.notes().size(), 3u);
}

TEST_F(AnkiConnectExport, NotesAnkiRefusesAreNotCountedAsAdded) {
  add_three_words();
  // The canned reply stands for a batch in which Anki took two notes and refused the middle one. A
  // null in the result marks a refusal, so the count is the number of ids that are not null, not
  // the number of notes sent.
  anki_.fault("addNotes", {Fault::Kind::RawBody, 200, R"({"result":[1,null,3],"error":null})"});
  EXPECT_EQ(export_vocab("Words").words_added, 2u);
}

TEST_F(AnkiConnectExport, AFailedUpdateEndsTheRunAndKeepsWhatWasDone) {
  for (int i = 0; i < 5; ++i) add_word(*pool_, {.word = "w" + std::to_string(i), .updated_at = 100 + i});
  // The first run puts the five notes in place, so that the second has five updates to make and
  // can fail in the middle of them.
  export_vocab("Words");
  anki_.clear_requests();
  events_.take();
  // Faults for one action are used up in the order they were queued: two updates go through, the
  // third gets the HTTP error.
  anki_.fault("updateNoteFields", {Fault::Kind::Pass});
  anki_.fault("updateNoteFields", {Fault::Kind::Pass});
  anki_.fault("updateNoteFields", {Fault::Kind::Status, 500, ""});
  EXPECT_EQ(error_of([&] { export_vocab("Words"); }), "AnkiConnect returned HTTP 500");
  auto actions = anki_.actions();
  // Three of five: the refused request is counted, and the two notes behind it are not tried.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "updateNoteFields"), 3);
  std::string progress = progress_of(events_);
  // A run that failed must not report the done phase, since that phase stands for a finished
  // export.
  EXPECT_EQ(progress.find("done"), std::string::npos) << progress;
  EXPECT_TRUE(folder_names(dir_ / "tmp").empty());
}

// A note that an export wrote before the UID field was escaped holds the raw word: it is found,
// rewritten with the escaped UID, and found again under that by the next run.
TEST_F(AnkiConnectExport, VocabNoteWithARawUidFromAnEarlierExportIsUpdatedNotAddedAgain) {
  add_word(*pool_, {.word = "<b>"});
  int64_t id = anki_.add_note("Tavesh Vocab", "Words", {{"UID", "v:en:de:<b>"}, {"Word", "<b>"}});
  // The first pass finds the note by its raw UID and the second by the escaped one that the first
  // pass wrote.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    VocabAnkiConnectResult result = export_vocab("Words");
    EXPECT_EQ(result.words_added, 0u);
    EXPECT_EQ(result.words_updated, 1u);
    auto notes = anki_.notes();
    ASSERT_EQ(notes.size(), 1u);
    // Looking the note up by its old id shows that it was rewritten in place. A note that had been
    // deleted and added again would have another id, and at() would throw.
    EXPECT_EQ(notes.at(id).fields[0].second, "v:en:de:&lt;b&gt;");
    EXPECT_EQ(notes.at(id).fields[1].second, "&lt;b&gt;");
  }
}

TEST_F(AnkiConnectExport, VocabNoteMovedByTheLearnerIsUpdatedWhereItLies) {
  add_word(*pool_, {.word = "Haus", .definition = "house"});
  export_vocab("Words");
  int64_t id = anki_.notes().begin()->first;
  anki_.clear_requests();
  // The deck name of the second export differs, yet the note is found by its UID and stays in
  // "Words". Phrases behave differently and follow the deck, as PhrasesIntoAnotherDeckAreMoved
  // shows.
  EXPECT_EQ(export_vocab("Other").words_updated, 1u);
  EXPECT_EQ(anki_.notes().at(id).deck, "Words");
}

TEST_F(AnkiConnectExport, AudioThatAnkiRefusesLeavesTheNoteSilent) {
  FakeFfmpeg ffmpeg(dir_.path());
  ffmpeg.set_mode("fail");  // the speech bytes are kept without the added silence
  int64_t a = add_word(*pool_, {.word = "Haus", .updated_at = 2000});
  int64_t b = add_word(*pool_, {.word = "Hund", .updated_at = 1000});
  hooks_.speech = std::make_shared<ScriptedSpeech>(std::string("MP3DATA"));
  // The media file is named after the word's database id, so this refuses the file of "Haus" and
  // lets that of "Hund" through.
  anki_.fail_media(fmt::format("vocab_sent_{}.mp3", a));
  VocabAnkiConnectResult result = export_vocab("Words", /*audio=*/true);
  EXPECT_EQ(result.words_added, 2u);
  // Only the clip that reached Anki is counted, while both notes are added.
  EXPECT_EQ(result.tts_generated, 1u);
  EXPECT_EQ(anki_.media(), (std::map<std::string, std::string>{{fmt::format("vocab_sent_{}.mp3", b), "MP3DATA"}}));
  // Maps the UID of a note, which is its first field, to its SentenceAudio value, so the
  // comparison does not depend on note ids.
  std::map<std::string, std::string> sound;
  for (const auto& [id, note] : anki_.notes())
    for (const auto& [name, value] : note.fields)
      if (name == "SentenceAudio") sound[note.fields[0].second] = value;
  // The refused file leaves the field empty. A sound tag there would point at a file that the
  // collection does not hold.
  EXPECT_EQ(sound, (std::map<std::string, std::string>{{"v:en:de:haus", ""},
                                                       {"v:en:de:hund", fmt::format("[sound:vocab_sent_{}.mp3]", b)}}));
  EXPECT_TRUE(folder_names(dir_ / "tmp").empty());
}

// Anki stops answering while the audio goes up: the first file it never answers for ends the
// export with the text of an Anki that is not running, where each further note would wait out the
// deadline again before the notes failed all the same. Nothing is sent after it.
TEST_F(AnkiConnectExport, AnAnkiThatStopsAnsweringEndsTheExportAtTheFirstAudioFile) {
  FakeFfmpeg ffmpeg(dir_.path());
  ffmpeg.set_mode("fail");
  hooks_.speech = std::make_shared<ScriptedSpeech>(std::string("MP3DATA"));
  add_three_words();
  const VocabExportFilter words{.source_lang = "en", .target_lang = "de"};
  PhraseExportFilter phrases{.source_lang = "en", .target_lang = "de"};
  for (const char* text : {"one", "two", "three"}) phrases.phrases.push_back({.source_text = text, .translation = "t"});
  // Both exports run through the same checks. The lambdas hold references to words and phrases,
  // which outlive the loop, and use a deadline of two seconds because the test really waits it
  // out.
  const std::vector<std::pair<std::string, std::function<void()>>> exports = {
      {"words",
       [&] {
         export_vocab_anki_connect(*pool_, events_, hooks_, words, {.deck_name = "Words", .include_audio = true}, base_,
                                   milliseconds(2'000));
       }},
      {"phrases",
       [&] {
         export_phrases_anki_connect(*pool_, events_, hooks_, phrases, {.deck_name = "Phrases", .include_audio = true},
                                     base_, milliseconds(2'000));
       }},
  };
  for (const auto& [name, run] : exports) {
    SCOPED_TRACE(name);
    anki_.clear_requests();
    // More stalls are queued than a correct run uses. An export that carried on would meet the
    // next one and show up in the count of storeMediaFile requests below.
    for (int i = 0; i < 3; ++i) anki_.fault("storeMediaFile", {Fault::Kind::StallBeforeHeaders});
    anki_.fault("findNotes", {Fault::Kind::StallBeforeHeaders});
    EXPECT_EQ(error_of(run),
              "Can't reach AnkiConnect. Make sure Anki is open and the AnkiConnect add-on is installed.");
    const Actions actions = anki_.actions();
    // Guards the call to back(), which is undefined on an empty vector.
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), "storeMediaFile");
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "storeMediaFile"), 1);
  }
  EXPECT_TRUE(anki_.notes().empty());
  EXPECT_TRUE(folder_names(dir_ / "tmp").empty());
}

TEST_F(AnkiConnectExport, VocabFailuresBeforeAnyNote) {
  // The word query comes after the note type and the deck have been set up, so an empty selection
  // still leaves both behind in Anki.
  EXPECT_EQ(error_of([&] { export_vocab("Words"); }), "No vocabulary words match the selected filter.");
  // The note type and the deck are in place all the same.
  EXPECT_TRUE(anki_.model("Tavesh Vocab"));
  EXPECT_EQ(anki_.deck_names(), (std::vector<std::string>{"Default", "Words"}));
  add_three_words();
  EXPECT_EQ(error_of([&] { export_vocab(" \t"); }), "Deck name is empty.");
  anki_.stop();
  // Clears what the two failed exports above reported, so that only the unreachable run is
  // compared.
  events_.take();
  EXPECT_EQ(error_of([&] { export_vocab("Words"); }),
            "Can't reach AnkiConnect. Make sure Anki is open and the AnkiConnect add-on is installed.");
  // The first event goes out before Anki is contacted, and nothing follows it when the connection
  // fails.
  EXPECT_EQ(progress_of(events_), "querying 0;");
  EXPECT_TRUE(folder_names(dir_ / "tmp").empty());
}

TEST_F(AnkiConnectExport, PhrasesIntoAnotherDeckAreMoved) {
  // The first and the last text differ only in their spacing and count as one phrase, hence three
  // added and one skipped.
  const std::vector<std::string> texts = {"a < b", "second", "third", "a  <  b"};
  PhraseAnkiConnectResult first = export_phrases(texts, "A");
  EXPECT_EQ(first.phrases_added, 3u);
  EXPECT_EQ(first.phrases_skipped, 1u);
  EXPECT_EQ(anki_.actions(),
            (Actions{"version", "modelNames", "createModel", "deckNames", "createDeck", "findNotes", "addNotes"}));
  EXPECT_TRUE(anki_.model("Tavesh Phrases")->css.empty());  // never styled
  auto notes = anki_.notes();
  EXPECT_EQ(notes.begin()->second.fields[1], (std::pair<std::string, std::string>{"Phrase", "a &lt; b"}));

  anki_.clear_requests();
  // Exporting into the deck where the notes already lie updates them without a move. The cards are
  // still looked up with findCards, but no changeDeck follows.
  PhraseAnkiConnectResult same = export_phrases(texts, "A");
  EXPECT_EQ(same.phrases_updated, 3u);
  EXPECT_EQ(same.phrases_moved, 0u);
  Actions want = repeated({"version", "modelNames", "modelFieldNames", "modelTemplates", "updateModelTemplates",
                           "deckNames", "findNotes", "notesInfo"},
                          "updateNoteFields", 3);
  want.push_back("findCards");
  EXPECT_EQ(anki_.actions(), want);

  anki_.clear_requests();
  events_.take();
  PhraseAnkiConnectResult moved = export_phrases(texts, "B");
  EXPECT_EQ(moved.phrases_added, 0u);
  EXPECT_EQ(moved.phrases_updated, 3u);
  EXPECT_EQ(moved.phrases_moved, 3u);
  EXPECT_EQ(anki_.actions().back(), "changeDeck");
  for (const auto& [id, note] : anki_.notes()) EXPECT_EQ(note.deck, "B");
  // The update steps for phrases fit 60 + 30 * i / 3, which gives 70, 80 and 90. They end at 90,
  // where those of the vocabulary export end at 95.
  EXPECT_EQ(progress_of(events_),
            "querying 0;building 20;uploading 50;uploading 70;uploading 80;uploading 90;uploading 100;done 100;");
}

TEST_F(AnkiConnectExport, NoPhrasesFailBeforeAnyRequest) {
  // With Anki stopped, a request made too early would surface as the error of an unreachable Anki
  // instead of the one expected here.
  anki_.stop();
  EXPECT_EQ(error_of([&] { export_phrases({}, "A"); }), "No phrases selected.");
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(AnkiConnectExport, UpdateProgressForFourPhrases) {
  const std::vector<std::string> texts = {"one", "two", "three", "four"};
  export_phrases(texts, "A");
  events_.take();
  export_phrases(texts, "A");
  // Four phrases make the rounding visible: 60 + 30 * i / 4 gives 67.5, 75, 82.5 and 90, and the
  // halves go up to 68 and 83.
  EXPECT_EQ(progress_of(events_),
            "querying 0;building 20;uploading 50;uploading 68;uploading 75;uploading 83;uploading 90;"
            "uploading 100;done 100;");
}

}  // namespace
}  // namespace anki
