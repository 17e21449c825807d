// The lesson commands end to end: each call runs the real varnook-invoke in a new process
// against one data folder, as the front end would call them one after another (and a new
// process is a restart of the app).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lessons/lessons.h"
#include "lessons_test_db.h"
#include "shell/json.h"
#include "support/run_program.h"

namespace {

using test::run_program;

// Nothing is carried from one command to the next in memory: whatever a later call sees was
// written to home_ by an earlier one. Each test has its own home_, so the tests do not see each
// other's lessons. The helpers differ in the output they accept: write wants an event and null,
// value and error want a single answer line.
class LessonCommands : public ::testing::Test {
 protected:
  // Runs one command; returns its output lines (events first, then the answer).
  std::vector<std::string> invoke(const std::string& command, const std::string& args) {
    // Both XDG variables point into the test's folder, which keeps the program away from the real
    // data of the user running the tests.
    std::string out = run_program(
        {std::string(VARNOOK_BINARY_DIR) + "/varnook-invoke", command, args},
        {"XDG_DATA_HOME=" + (home_.path() / "data").string(), "XDG_CACHE_HOME=" + (home_.path() / "cache").string()},
        test::kAnswerExits);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_FALSE(lines.empty()) << command;
    return lines;
  }
  // A write: its one "library-changed" event for `lesson`, then null.
  void write(const std::string& command, const std::string& args, const std::string& lesson) {
    // The whole output is compared, so a second event, or an event after the answer, fails as
    // well. The lesson id is pasted into the JSON as it is and must not need escaping.
    EXPECT_EQ(invoke(command, args),
              (std::vector<std::string>{R"({"event":"library-changed","payload":")" + lesson + R"("})",
                                        R"({"ok":true,"v":null})"}))
        << command;
  }
  // A command answering without events: its value as JSON text.
  std::string value(const std::string& command, const std::string& args) {
    std::vector<std::string> lines = invoke(command, args);
    // A single line means that no event was sent before the answer.
    EXPECT_EQ(lines.size(), 1u) << command;
    shell::Json answer = shell::parse_json(lines.back());
    EXPECT_EQ(answer["ok"], true) << lines.back();
    return shell::write_json(answer["v"]);
  }
  std::string error(const std::string& command, const std::string& args) {
    std::vector<std::string> lines = invoke(command, args);
    // A refused command must not announce a change either, so again one line is expected.
    EXPECT_EQ(lines.size(), 1u) << command;
    shell::Json answer = shell::parse_json(lines.back());
    EXPECT_EQ(answer["ok"], false) << lines.back();
    // An answer without "e" gives an empty string, which then fails the caller's comparison with a
    // readable message.
    return answer.value("e", std::string());
  }
  // The folder the program makes below XDG_DATA_HOME, for tests that open the same database
  // themselves.
  std::filesystem::path data_dir() const { return home_.path() / "data" / "com.tollenvaart.varnook"; }

  lessons_test::TempFolder home_;
};

// One lesson from its creation to its deletion. The steps build on each other: ids, positions and
// offsets in the later expectations come from the earlier writes, so moving a step changes the
// texts below it.
TEST_F(LessonCommands, LessonRoad) {
  write(
      "save_lesson_metadata",
      R"({"lesson":{"id":"L","url":"https://v.invalid/1","title":"Talk","duration":90,"sourceLang":"de","mediaType":"video"}})",
      "L");
  // The two accepted forms of a segment in one call: an object with named fields, and an array by
  // position, here idx 1, start 2, end 3.5, no speech start, text "Dann.".
  write(
      "save_segments",
      R"({"videoId":"L","segments":[)"
      R"({"idx":0,"start":0,"end":2,"speechStart":0.25,"original":"Wir gingen heim.","words":[)"
      R"({"word":" Wir","start":0.25,"end":0.5},{"word":" gingen","start":0.5,"end":1.25},{"word":" heim.","start":1.25,"end":2}]},)"
      R"([1,2,3.5,null,"Dann.",null,null]]})",
      "L");
  // The updates mix the same two forms, an object and an [idx, translation] pair.
  write("update_segment_translations",
        R"({"videoId":"L","updates":[{"idx":0,"translation":"We went home."},[1,"Then."]]})", "L");
  // Offsets unlike zero on the second segment make it possible to follow that row through the
  // split and the merge.
  write("update_segment_offset", R"({"videoId":"L","idx":1,"startOffsetMs":-40,"endOffsetMs":120})", "L");
  write("update_lesson_target_lang", R"({"id":"L","targetLang":"en"})", "L");

  std::string listing = value("get_lessons", "{}");
  shell::Json lessons_json = shell::parse_json(listing);
  ASSERT_EQ(lessons_json.size(), 1u);
  // The creation time depends on the clock, so it is taken out before the text is compared.
  lessons_json[0].erase("created_at");
  EXPECT_EQ(shell::write_json(lessons_json),
            R"([{"id":"L","url":"https://v.invalid/1","title":"Talk","uploader":null,"duration":90.0,"thumbnail":null,)"
            R"("target_lang":"en","source_lang":"de","media_type":"video","segment_count":2,"translated_count":2}])");
  // The words come back as JSON text inside a string, hence the escaped quotes, and whole numbers
  // return as reals: an end of 2 is read back as 2.0.
  EXPECT_EQ(value("get_segments", R"({"videoId":"L"})"),
            R"([{"id":1,"video_id":"L","idx":0,"start":0.0,"end":2.0,"speech_start":0.25,"start_offset_ms":0,)"
            R"("end_offset_ms":0,"original":"Wir gingen heim.","translation":"We went home.","words":)"
            R"("[{\"word\":\" Wir\",\"start\":0.25,\"end\":0.5},{\"word\":\" gingen\",\"start\":0.5,\"end\":1.25},)"
            R"({\"word\":\" heim.\",\"start\":1.25,\"end\":2.0}]"},)"
            R"({"id":2,"video_id":"L","idx":1,"start":2.0,"end":3.5,"speech_start":null,"start_offset_ms":-40,)"
            R"("end_offset_ms":120,"original":"Dann.","translation":"Then.","words":null}])");

  // Splitting after word 0 cuts at 0.5, where "Wir" ends and "gingen" starts. The first half keeps
  // row 1, the second becomes row 3, and "Dann." stays row 2 but moves from idx 1 to 2 with its
  // offsets. Both halves lose the translation, which belonged to the whole sentence.
  write("split_segment", R"({"videoId":"L","idx":0,"afterWordIndex":0})", "L");
  EXPECT_EQ(
      value("get_segments", R"({"videoId":"L"})"),
      R"([{"id":1,"video_id":"L","idx":0,"start":0.0,"end":0.5,"speech_start":0.25,"start_offset_ms":0,)"
      R"("end_offset_ms":0,"original":"Wir","translation":null,"words":"[{\"word\":\" Wir\",\"start\":0.25,\"end\":0.5}]"},)"
      R"({"id":3,"video_id":"L","idx":1,"start":0.5,"end":2.0,"speech_start":0.5,"start_offset_ms":0,)"
      R"("end_offset_ms":0,"original":"gingen heim.","translation":null,"words":)"
      R"("[{\"word\":\" gingen\",\"start\":0.5,\"end\":1.25},{\"word\":\" heim.\",\"start\":1.25,\"end\":2.0}]"},)"
      R"({"id":2,"video_id":"L","idx":2,"start":2.0,"end":3.5,"speech_start":null,"start_offset_ms":-40,)"
      R"("end_offset_ms":120,"original":"Dann.","translation":"Then.","words":null}])");
  // Joins idx 1 with the one after it. Row 3 stays and now runs from 0.5 to 3.5; the full stop
  // inside goes and "Dann" becomes "dann". The only translation present is kept, the offsets are
  // 0, and the word list holds just the first part's words, as the other had none.
  write("merge_segments", R"({"videoId":"L","idxA":1})", "L");
  EXPECT_EQ(
      value("get_segments", R"({"videoId":"L"})"),
      R"([{"id":1,"video_id":"L","idx":0,"start":0.0,"end":0.5,"speech_start":0.25,"start_offset_ms":0,)"
      R"("end_offset_ms":0,"original":"Wir","translation":null,"words":"[{\"word\":\" Wir\",\"start\":0.25,\"end\":0.5}]"},)"
      R"({"id":3,"video_id":"L","idx":1,"start":0.5,"end":3.5,"speech_start":0.5,"start_offset_ms":0,)"
      R"("end_offset_ms":0,"original":"gingen heim dann.","translation":"Then.","words":)"
      R"("[{\"word\":\" gingen\",\"start\":0.5,\"end\":1.25},{\"word\":\" heim\",\"start\":1.25,\"end\":2.0}]"}])");
  // Two segments are left, idx 0 and 1, so there is no neighbour to join. The split fails because
  // "Wir" is a single word and nothing would remain for the second half.
  EXPECT_EQ(error("merge_segments", R"({"videoId":"L","idxA":1})"), "segment 2 not found");
  EXPECT_EQ(error("split_segment", R"({"videoId":"L","idx":0,"afterWordIndex":0})"), "invalid split position");

  write("delete_lesson", R"({"id":"L"})", "L");
  EXPECT_EQ(value("get_lessons", "{}"), "[]");
  EXPECT_EQ(value("get_lesson", R"({"id":"L"})"), "null");
  // Deletion removes the lesson from the list, from get_lesson and its segments from get_segments,
  // yet its id is still reported as existing.
  EXPECT_EQ(value("lesson_exists", R"({"id":"L"})"), "true");
  EXPECT_EQ(value("get_segments", R"({"videoId":"L"})"), "[]");
}

TEST_F(LessonCommands, QueueJobsSurviveARestart) {
  // The payload is kept as plain text and never has to be valid JSON. The samples cover quotes,
  // backslashes, a line break, non-ASCII letters, broken JSON and an empty text; an empty id is a
  // key like the others.
  const std::map<std::string, std::string> jobs{
      {"a",
       "{\"id\":\"a\",\"title\":\"Say \\\"hi\\\"\",\"path\":\"C:\\\\x\",\"note\":\"line\\nbreak\",\"t\":\"Größe "
       "日本\"}"},
      {"b", "not json at all {"},
      {"c", ""},
      {"", "an empty id"},
  };
  for (const auto& [id, payload] : jobs)
    EXPECT_EQ(value("save_queue_job", shell::write_json(shell::Json{{"id", id}, {"payload", payload}})), "null");
  // Saving under an id already in use replaces the payload instead of adding a second job.
  EXPECT_EQ(value("save_queue_job", R"({"id":"b","payload":"replaced"})"), "null");

  shell::Json listed = shell::parse_json(value("get_queue_jobs", "{}"));
  std::map<std::string, std::string> back;
  for (const auto& job : listed) {
    ASSERT_EQ(job.size(), 2u);
    // Collected by id, so the comparison does not depend on the order of the list.
    back[job["id"].get<std::string>()] = job["payload"].get<std::string>();
  }
  std::map<std::string, std::string> expected = jobs;
  expected["b"] = "replaced";
  EXPECT_EQ(back, expected);

  EXPECT_EQ(value("delete_queue_job", R"({"id":"a"})"), "null");
  // Deleting an unknown id is no error and removes nothing: of the four jobs only "a" is gone,
  // which leaves three.
  EXPECT_EQ(value("delete_queue_job", R"({"id":"never"})"), "null");
  EXPECT_EQ(shell::parse_json(value("get_queue_jobs", "{}")).size(), 3u);
}

TEST_F(LessonCommands, HistoryAndSavedWords) {
  EXPECT_EQ(value("get_transcription_history", "{}"), "[]");
  {
    // The 101 entries are written through the library, which spares starting a process for each.
    // The block closes the pool before the next command opens the same database.
    auto pool = db::open_database(data_dir(), db::PoolSettings{}, db::embedded_migrations());
    for (int i = 0; i < 101; ++i) {
      lessons::SaveTranscriptionHistoryInput e;
      e.id = "job" + std::to_string(i);
      e.whisper_model = "base";
      e.status = "done";
      // Rising completion times give each entry a definite place, with job100 the newest of them.
      e.completed_at = 1000 + i;
      lessons::save_transcription_history(*pool, e);
    }
  }
  // Shows what is accepted as it comes: an unknown status is stored unchanged, an empty error
  // stays empty and does not become null, and the unknown field "extra" is ignored.
  EXPECT_EQ(value("save_transcription_history",
                  R"({"entry":{"id":"new","videoId":"L","title":"T","thumbnail":"th","videoDuration":61,"source":"s",)"
                  R"("whisperModel":"small","targetLang":"en","status":"odd","error":"","durationSecs":2,)"
                  R"("addedAt":1700000000000,"startedAt":1700000000500,"completedAt":1700000009999,"extra":1}})"),
            "null");
  shell::Json history = shell::parse_json(value("get_transcription_history", "{}"));
  // The table now holds 102 entries but the list stops at 100: "new", then job100 down to job2.
  ASSERT_EQ(history.size(), 100u);
  EXPECT_EQ(shell::write_json(history[0]),
            R"({"id":"new","video_id":"L","title":"T","thumbnail":"th","video_duration":61.0,"source":"s",)"
            R"("whisper_model":"small","target_lang":"en","status":"odd","error":"","duration_secs":2.0,)"
            R"("added_at":1700000000000,"started_at":1700000000500,"completed_at":1700000009999})");
  EXPECT_EQ(history[1]["id"], "job100");
  EXPECT_EQ(history[99]["id"], "job2");  // job1 and job0 are the oldest two
  EXPECT_EQ(value("delete_transcription_history", R"({"id":"new"})"), "null");
  // With "new" gone, job1 moves up into the last place. The limit therefore applies to the list,
  // and older entries stay stored.
  EXPECT_EQ(shell::parse_json(value("get_transcription_history", "{}"))[99]["id"], "job1");

  EXPECT_EQ(value("save_word", R"({"word":"Hund","definition":"dog"})"), "null");
  shell::Json words = shell::parse_json(value("get_saved_words", "{}"));
  ASSERT_EQ(words.size(), 1u);
  words[0].erase("created_at");
  EXPECT_EQ(shell::write_json(words), R"([{"id":1,"word":"Hund","phonetic":null,"definition":"dog","video_id":null}])");
  // Saved words are deleted by the word itself, not by the id shown in the list.
  EXPECT_EQ(value("delete_saved_word", R"({"word":"Hund"})"), "null");
  EXPECT_EQ(value("get_saved_words", "{}"), "[]");
}

TEST_F(LessonCommands, RefusedArguments) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // An array must have the exact number of elements: 9 are too few for save_lesson, and 10 too
  // many for save_lesson_metadata. When a lesson has a title of the wrong type and no id, the type
  // is reported, as the lack of a field shows only after those present have been read. Integer
  // fields refuse 1.5 and 2.5 and do not round them.
  const Case cases[] = {
      {"save_queue_job", R"({"id":"a","payload":{"x":1}})",
       "invalid args `payload` for command `save_queue_job`: invalid type: map, expected a string"},
      {"save_lesson", R"({"lesson":{"id":"L","url":"u"}})",
       "invalid args `lesson` for command `save_lesson`: missing field `segments`"},
      {"save_lesson", R"({"lesson":["L","u",null,null,null,null,null,null,null]})",
       "invalid args `lesson` for command `save_lesson`: invalid length 9, expected struct SaveLessonInput with 10 "
       "elements"},
      {"save_lesson_metadata", R"({"lesson":["L","u",null,null,null,null,null,null,null,[]]})",
       "invalid args `lesson` for command `save_lesson_metadata`: invalid length 10, expected fewer elements in array"},
      {"save_lesson_metadata", R"({"lesson":{"url":"u","title":3}})",
       "invalid args `lesson` for command `save_lesson_metadata`: invalid type: integer `3`, expected a string"},
      {"save_lesson_metadata", R"({"lesson":{"url":"u"}})",
       "invalid args `lesson` for command `save_lesson_metadata`: missing field `id`"},
      {"save_transcription_history",
       R"({"entry":{"id":"j","source":"","whisperModel":"","addedAt":1,"completedAt":2}})",
       "invalid args `entry` for command `save_transcription_history`: missing field `status`"},
      {"save_transcription_history",
       R"({"entry":{"id":"j","source":"","whisperModel":"","status":"done","addedAt":1,"completedAt":2.5}})",
       "invalid args `entry` for command `save_transcription_history`: invalid type: floating point `2.5`, expected "
       "i64"},
      {"update_segment_offset", R"({"videoId":"L","idx":1.5,"startOffsetMs":0,"endOffsetMs":0})",
       "invalid args `idx` for command `update_segment_offset`: invalid type: floating point `1.5`, expected i64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(error(c.command, c.args), c.error);
  }
  // The refusals must come before any write: no job and no lesson may have been stored by the
  // calls above.
  EXPECT_EQ(value("get_queue_jobs", "{}"), "[]");
  EXPECT_EQ(value("lesson_exists", R"({"id":"L"})"), "false");
}

}  // namespace
