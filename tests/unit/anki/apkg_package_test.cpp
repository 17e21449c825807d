// The package file and the two package exports, read back by the independent checker.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "anki/apkg_package.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"
#include "anki_fixtures.h"
#include "shell/leftovers.h"
#include "support/recording_emitter.h"

namespace anki {
namespace {

using namespace anki_test;

// Reads one column of a collection inside a package: (note id, guid, card id) per note in due order.
struct NoteIds {
  int64_t note;
  std::string guid;
  int64_t card;
  // Memberwise equality lets the stability test compare two whole exports, ids, guids and order,
  // with a single EXPECT_EQ.
  bool operator==(const NoteIds&) const = default;
};

// The fields text (flds) of each note of a package, in due order.
std::vector<std::string> note_fields(const fs::path& package, const fs::path& scratch) {
  fs::create_directories(scratch);
  // With -o unzip overwrites an existing copy without asking, so a call cannot stall on a prompt.
  test::run_program({"/usr/bin/unzip", "-o", "-q", package.string(), "collection.anki21", "-d", scratch.string()}, {});
  // Anki separates the fields inside flds with character 31. It is shown as "|" here so that
  // expected values can be written as plain text. The sqlite3 tool prints one line per note, so a
  // line break inside a field would show up as an extra entry.
  std::string out = test::run_program(
      {"/usr/bin/sqlite3", (scratch / "collection.anki21").string(),
       "SELECT replace(n.flds, char(31), '|') FROM notes n JOIN cards c ON c.nid = n.id ORDER BY c.due"},
      {});
  // note_ids extracts to the same file name, and tests pass both helpers the same scratch folder,
  // so each removes its copy when done.
  fs::remove(scratch / "collection.anki21");
  std::vector<std::string> lines;
  // Each line counts only once its newline is found: "a\nb\n" gives "a" and "b", and empty output
  // gives an empty list.
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  return lines;
}

// Uses the SQLite library rather than the command line tool, so the 64-bit ids arrive as numbers.
// A collection that cannot be opened or queried gives an empty list, which the callers catch by
// asserting the size before they index.
std::vector<NoteIds> note_ids(const fs::path& package, const fs::path& scratch) {
  fs::create_directories(scratch);
  test::run_program({"/usr/bin/unzip", "-o", "-q", package.string(), "collection.anki21", "-d", scratch.string()}, {});
  sqlite3* db = nullptr;
  std::vector<NoteIds> out;
  if (sqlite3_open_v2((scratch / "collection.anki21").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT n.id, n.guid, c.id FROM notes n JOIN cards c ON c.nid = n.id ORDER BY c.due", -1,
                       &stmt, nullptr);
    // stmt stays null when the query cannot be prepared, and then the loop is skipped. The guid
    // text belongs to SQLite only until the next step, so it is copied into a std::string within
    // the same round.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
      out.push_back({sqlite3_column_int64(stmt, 0), reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                     sqlite3_column_int64(stmt, 2)});
    // The statement has to be finalized before the close below, because sqlite3_close refuses a
    // connection that still has open statements.
    sqlite3_finalize(stmt);
  }
  // Runs after a failed open too, since SQLite usually hands out a handle even then and expects it
  // to be closed.
  sqlite3_close(db);
  fs::remove(scratch / "collection.anki21");
  return out;
}

// Joins the payloads without a separator, so one comparison against a sum of p() strings checks
// the values, their order and their number. The recorder is only read here; a test that exports
// twice calls take() in between.
std::string progress_of(const test::RecordingEmitter& events) {
  std::string out;
  for (const auto& [name, payload] : events.events()) {
    EXPECT_EQ(name, "anki-export-progress");
    out += payload;
  }
  return out;
}

// Doubled braces are literal ones in a fmt pattern: p("done", 100) gives
// {"phase":"done","progress":100}.
std::string p(const char* phase, int value) { return fmt::format(R"({{"phase":"{}","progress":{}}})", phase, value); }

// Gives each test its own database, its own temporary folder and a recorder for events. Because
// TMPDIR points into the test's folder, a test can prove that an export cleaned up by checking
// that dir / "tmp" is empty.
class PackageExport : public ::testing::Test {
 protected:
  PackageExport() : tmp_env("TMPDIR", (dir / "tmp").string()) { fs::create_directories(dir / "tmp"); }
  void SetUp() override { pool = open_db(dir / "data"); }
  // An empty status list means every status. The target stays "de", so words added for a test must
  // belong to that pair to be selected.
  VocabExportFilter all_words(std::string source = "en") {
    return {.source_lang = std::move(source), .target_lang = "de", .scope = {VocabScope::AllSources{}}, .statuses = {}};
  }

  // Has to stay the first member: tmp_env is built from it, and members are destroyed in reverse
  // order, so the folder outlives the pool and the environment override.
  test::TempDir dir;
  ScopedEnv tmp_env;
  std::shared_ptr<db::Pool> pool;
  shell::Paths paths;
  Neighbours neighbours;
  test::RecordingEmitter events;
};

TEST_F(PackageExport, OneWordPassesTheCheckerWithTheProgressInOrder) {
  // The senses value is itself JSON stored as a string inside the outer JSON, which is why its
  // quotes are escaped once more.
  int64_t id =
      add_word(*pool, {.word = "house", .definition = R"([{"pos":"noun","senses":"[{\"glosses\":[\"Haus\"]}]"}])"});
  add_sentence(*pool, id, {.sentence = "A house."});
  const fs::path out = dir / "v.apkg";
  auto result =
      export_vocab_apkg(*pool, paths, events, neighbours, all_words(), {.deck_name = " My deck "}, out.string());
  EXPECT_EQ(result.words_exported, 1);
  EXPECT_EQ(result.sentences_exported, 1);
  EXPECT_EQ(result.output_path, out.string());
  EXPECT_EQ(result.total_bytes, fs::file_size(out));
  // A single word takes the building phase from 5 to 75 in one step.
  EXPECT_EQ(progress_of(events), p("querying", 0) + p("building", 5) + p("building", 75) + p("packaging", 80) +
                                     p("packaging", 100) + p("done", 100));
  EXPECT_EQ(check_package(out), "OK");
  EXPECT_TRUE(folder_names(dir / "tmp").empty());
}

TEST_F(PackageExport, CollidingIdsAreProbedAndStableAcrossExports) {
  // Each pair shares a note id (the first) or a guid (the second) through the 30-bit hash.
  for (const char* w : {"w5229", "w15365", "w23889", "w57656"}) add_word(*pool, {.word = w});
  const fs::path out = dir / "c.apkg";
  export_vocab_apkg(*pool, paths, events, neighbours, all_words(), {.deck_name = "Default"}, out.string());
  EXPECT_EQ(check_package(out), "OK");
  auto first = note_ids(out, dir / "x");
  // An assertion rather than an expectation, because the lines below index four entries.
  ASSERT_EQ(first.size(), 4u);
  // Equal updated_at: the higher id (the later insert) is first in selection order.
  EXPECT_EQ(first[0].guid, "V129242924");   // w57656
  // The later word of a pair takes the next number up: w57656 holds 129242924, so w23889 gets
  // 129242925.
  EXPECT_EQ(first[1].guid, "V129242925");   // w23889, moved on
  EXPECT_EQ(first[2].note, 1700361423990);  // w15365
  // Note ids are probed in the same way: 1700361423990 is taken by w15365, so w5229 gets
  // 1700361423991.
  EXPECT_EQ(first[3].note, 1700361423991);  // w5229, moved on
  // Which word of a pair moves on depends on the selection order. Neither the words nor their
  // times changed since the first export, so the second one must hand out identical ids.
  export_vocab_apkg(*pool, paths, events, neighbours, all_words(), {.deck_name = "Default"}, out.string());
  EXPECT_EQ(note_ids(out, dir / "x"), first);
}

// The UID field holds "<" and ">" as entities, while the ids and the guid stay those that packages
// made before the escaping gave the word, so Anki still updates the note it imported then.
TEST_F(PackageExport, MarkupInAWordIsTextInTheUidAndKeepsTheNotesIdentity) {
  add_word(*pool, {.word = "<b>"});
  const fs::path out = dir / "m.apkg";
  export_vocab_apkg(*pool, paths, events, neighbours, all_words(), {.deck_name = "Default"}, out.string());
  EXPECT_EQ(check_package(out), "OK");
  auto fields = note_fields(out, dir / "x");
  ASSERT_EQ(fields.size(), 1u);
  // Only the start is compared: the UID and the field after it, both with the markup as entities.
  EXPECT_TRUE(fields[0].starts_with("v:en:de:&lt;b&gt;|&lt;b&gt;|")) << fields[0];
  auto ids = note_ids(out, dir / "x");
  ASSERT_EQ(ids.size(), 1u);
  // The guid and the note id are written out as literals. Computing them here with the export's
  // own functions would hide a change to the text that is hashed.
  EXPECT_EQ(ids[0].guid, "V977647479");
  EXPECT_EQ(ids[0].note, 1700592694518);
}

TEST_F(PackageExport, JapaneseAndPhrasePackagesPassTheChecker) {
  auto ja = std::make_shared<ScriptedJapanese>();
  // The scripted tokenizer answers for exactly this sentence. The offsets 0 and 3 fit the first
  // character, which takes three bytes in UTF-8.
  ja->tokens["箸で食べる"] = {{"箸", "箸", "はし", "名詞", 0, 3}};
  // The same accent list and count go to render_pitch_svg in the expected fields below, so the
  // package must contain the drawing for this entry.
  ja->pitch[{"箸", "はし"}] = PitchEntry{{1}, 2};
  neighbours.japanese = ja;
  int64_t id = add_word(*pool, {.word = "箸", .source = "ja", .reading = "はし", .part_of_speech = "名詞"});
  add_sentence(*pool, id, {.sentence = "箸で食べる"});
  const fs::path jp = dir / "j.apkg";
  auto result = export_vocab_apkg(*pool, paths, events, neighbours, all_words("ja"),
                                  {.deck_name = "JP", .layout = VocabCardLayout::WordFirst}, jp.string());
  EXPECT_EQ(result.words_exported, 1);
  EXPECT_EQ(check_package(jp), "OK");
  // The whole note is compared, so a field that moves or gets lost fails the test. Two bars in a
  // row stand for an empty field, and the word appears in bold within its sentence.
  EXPECT_EQ(note_fields(jp, dir / "x"),
            std::vector<std::string>{"v:ja:de:箸|箸|箸[はし]|はし||名詞|<b>箸</b>で食べる|||" +
                                     render_pitch_svg("はし", {1}, 2) + "||"});

  const fs::path phrases = dir / "p.apkg";
  // The first two phrases differ only in their spacing and count as one, so three go in, two are
  // exported and one is skipped. Their different translations do not keep them apart.
  PhraseExportFilter filter{.source_lang = "en",
                            .target_lang = "de",
                            .phrases = {{.source_text = "a < b", .translation = "x"},
                                        {.source_text = "a  <  b", .translation = "y"},
                                        {.source_text = "c", .translation = "z"}}};
  // Drops the events of the Japanese export, which would otherwise stand in front of the ones
  // compared below.
  events.take();
  auto pr = export_phrases_apkg(*pool, paths, events, neighbours, filter, {.deck_name = "P"}, phrases.string());
  EXPECT_EQ(pr.phrases_exported, 2);
  EXPECT_EQ(pr.phrases_skipped, 1);
  // A phrase export starts at building, as it has no querying phase. Its two notes end at 40 + 35
  // / 2 = 57.5, reported as 58, and at 40 + 35 = 75.
  EXPECT_EQ(progress_of(events), p("building", 5) + p("building", 58) + p("building", 75) + p("packaging", 80) +
                                     p("packaging", 100) + p("done", 100));
  EXPECT_EQ(check_package(phrases), "OK");
  EXPECT_TRUE(folder_names(dir / "tmp").empty());
}

TEST_F(PackageExport, RefusalsLeaveNothingBehind) {
  add_word(*pool, {.word = "house"});
  struct Case {
    const char* name;
    std::string path;
    VocabExportFilter filter;
    const char* want;
    size_t events;
  };
  // The event count shows how far an export got. A bad path is refused before the first event,
  // while an empty selection is only known after the query, so "querying" has already been sent.
  const Case cases[] = {
      {"RelativePath", "v.apkg", all_words(), "path must be absolute", 0},
      {"WrongExtension", (dir / "v.zip").string(), all_words(),
       R"(extension not allowed; must be one of ["txt", "srt", "json", "md", "apkg"])", 0},
      {"EmptySelection",
       (dir / "v.apkg").string(),
       {.source_lang = "en", .target_lang = "de", .scope = {VocabScope::Words{}}, .statuses = {}},
       "No vocabulary words match the selected filter.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.take();
    try {
      export_vocab_apkg(*pool, paths, events, neighbours, c.filter, {.deck_name = "D"}, c.path);
      // Reached only when the export did not throw. It records a failure without ending the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const shell::Error& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
    EXPECT_EQ(events.events().size(), c.events);
    EXPECT_FALSE(fs::exists(dir / "v.apkg"));
    EXPECT_TRUE(folder_names(dir / "tmp").empty());
  }
  events.take();
  try {
    export_phrases_apkg(*pool, paths, events, neighbours, {.source_lang = "en", .target_lang = "de"},
                        {.deck_name = "D"}, (dir / "p.apkg").string());
    ADD_FAILURE() << "no error";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "No phrases selected.");
  }
  // Unlike an empty word selection, an empty phrase list is refused before any event.
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(folder_names(dir / "tmp").empty());
}

TEST(PackageFile, WithoutMediaTwoEntriesAndAMissingFileKeepsTheOldPackage) {
  test::TempDir dir;
  const fs::path collection = dir / "collection.anki21";
  write_collection(collection, "D", stable_id_hash("D"), {{{"p:en:de:1", "a", "b", "", ""}, 977051200, "p:en:de:1"}},
                   AnkiNoteType::PhraseContext);
  const fs::path out = dir / "out" / "p.apkg";
  // The package gets a folder of its own, so the listing at the end of the test would reveal a
  // temporary file left beside it.
  fs::create_directories(out.parent_path());
  write_apkg_zip(out, collection, {});
  EXPECT_EQ(check_package(out), "OK");
  // The listing has one name per line in archive order, so this fixes the order of the entries as
  // well as their names.
  std::string listing = test::run_program({"/usr/bin/unzip", "-Z1", out.string()}, {});
  EXPECT_EQ(listing, "collection.anki21\nmedia\n");

  test::write_file(dir / "clip.mp3", "ID3 clip");
  // Media entries are numbered by position, not by name, so the same file given twice becomes
  // entries 0 and 1, both mapped to a.mp3.
  write_apkg_zip(out, collection, {{"a.mp3", dir / "clip.mp3"}, {"a.mp3", dir / "clip.mp3"}});
  EXPECT_EQ(test::run_program({"/usr/bin/unzip", "-p", out.string(), "media"}, {}), R"({"0":"a.mp3","1":"a.mp3"})");
  EXPECT_EQ(test::run_program({"/usr/bin/unzip", "-p", out.string(), "1"}, {}), "ID3 clip");

  // The failed write below must leave these exact bytes in place, not merely some readable
  // package.
  const std::string before = test::read_file(out);
  try {
    write_apkg_zip(out, collection, {{"b.mp3", dir / "missing.mp3"}});
    ADD_FAILURE() << "no error";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
  EXPECT_EQ(test::read_file(out), before);
  EXPECT_EQ(folder_names(out.parent_path()), std::vector<std::string>{"p.apkg"});
}

// An export killed while libzip writes leaves its hidden files beside the chosen path; the next
// export into that folder removes them, and nothing else: a file of the learner's that looks
// alike, and the files of a writer still running, stay.
TEST(PackageFile, TheNextExportRemovesWhatAKilledOneLeft) {
  test::TempDir dir;
  const fs::path collection = dir / "collection.anki21";
  write_collection(collection, "D", stable_id_hash("D"), {{{"p:en:de:1", "a", "b", "", ""}, 977051200, "p:en:de:1"}},
                   AnkiNoteType::PhraseContext);
  const fs::path big = dir / "big.mp3";
  // 64 MiB of data keeps the child writing long enough for the parent to see its hidden file and
  // kill it.
  test::write_file(big, std::string(64u << 20, 'a'));
  const fs::path out = dir / "out" / "p.apkg";
  fs::create_directories(out.parent_path());

  // Kills exports until one is caught while libzip writes (a fast machine may finish first).
  std::vector<std::string> left;
  for (int round = 0; round < 10 && left.empty(); ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Nothing may escape the child: an exception would unwind into a second copy of the test run
      // and destroy the folder the parent still uses. _exit then ends the child without running
      // destructors or exit handlers.
      try {
        write_apkg_zip(out, collection, {{"big.mp3", big}});
      } catch (...) {
      }
      ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool exited = false;
    while (!exited && std::chrono::steady_clock::now() < deadline) {
      // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That
      // also reaps the child, so the kill below must be skipped then: the pid may already belong
      // to another process.
      exited = ::waitpid(child, nullptr, WNOHANG) == child;
      bool writing = false;
      // Looks for a hidden name with a dot followed by exactly six characters at its end. In
      // ".p.apkg.tmp.Ab12Cd", 18 characters long, the dot sits at index 18 - 7 = 11.
      for (const std::string& name : folder_names(out.parent_path()))
        writing = writing || (name.starts_with(".p.apkg.") && name.size() > 6 && name[name.size() - 7] == '.');
      if (writing) break;
      std::this_thread::yield();
    }
    if (!exited) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    // Read again after the child is gone, so the list can no longer change. A finished package is
    // taken out, because a round that ran to its end leaves only that and the loop has to try
    // again.
    left = folder_names(out.parent_path());
    std::erase(left, "p.apkg");
  }
  ASSERT_FALSE(left.empty()) << "no export was caught half-way";

  // This name is made by the test process, which is still running, so it stands for the file of a
  // live writer.
  const std::string live = shell::user_folder_side_name("q.apkg");
  // Each look-alike misses one part of the pattern: the first has no leading dot, the second has a
  // word where the third has numbers, and the third ends in text that is not hexadecimal.
  const std::vector<std::string> learners = {"p.apkg.Ab12Cd", ".p.apkg.varnook-notes", ".p.apkg.varnook-1-2-nothex00",
                                             live};
  for (const std::string& name : learners) test::write_file(out.parent_path() / name, "mine");
  write_apkg_zip(out, collection, {});
  // Exactly these names may remain. Vectors compare in order, so the expected list is sorted to
  // match the folder listing.
  std::vector<std::string> want = learners;
  want.push_back("p.apkg");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(folder_names(out.parent_path()), want);
  EXPECT_EQ(check_package(out), "OK");
}

}  // namespace
}  // namespace anki
