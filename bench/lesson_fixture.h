// Generated lessons for the lesson benchmarks: segments of fifteen timed words, every other one
// translated if asked, and example sentences pointing at a lesson's segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "lessons/lessons.h"

namespace bench {

// Word `w` starts a quarter second after the one before and lasts 0.2 s: in segment 2 the last
// word runs from 11.5 to 11.7 s, inside the segment's 8.0 to 11.9 s. The texts repeat every 97
// segments, and each begins with a space so that they can be joined as they are.
inline std::vector<db::TranscriptWord> fifteen_words(int64_t idx) {
  std::vector<db::TranscriptWord> words;
  for (int w = 0; w < 15; ++w) {
    float t = static_cast<float>(idx) * 4.0f + static_cast<float>(w) * 0.25f;
    words.push_back({fmt::format(" word{}x{}", w, idx % 97), t, t + 0.2f, ""});
  }
  return words;
}

inline std::vector<lessons::SaveSegmentInput> transcript(int64_t count) {
  std::vector<lessons::SaveSegmentInput> segments;
  for (int64_t i = 0; i < count; ++i) {
    lessons::SaveSegmentInput s;
    s.idx = i;
    s.start = static_cast<double>(i) * 4.0;
    s.end = s.start + 3.9;
    s.speech_start = s.start;
    s.words = fifteen_words(i);
    for (const auto& w : *s.words) s.original += w.word;
    // The joined words begin with the first word's space; with fifteen words there is always one
    // to erase.
    s.original.erase(0, 1);
    segments.push_back(std::move(s));
  }
  return segments;
}

// Saves the lesson's metadata and then its segments under the same id. With `half_translated`, the
// even positions get a translation, from segment 0 on.
inline void add_lesson(db::Pool& pool, const std::string& id, int64_t segments, bool half_translated) {
  shell::NullEmitter events;
  lessons::SaveLessonMetadataInput meta;
  meta.id = id;
  meta.url = "https://video.invalid/" + id;
  meta.title = "Lesson " + id;
  meta.duration = 600.0;
  lessons::save_lesson_metadata(events, pool, meta);
  std::vector<lessons::SaveSegmentInput> list = transcript(segments);
  if (half_translated)
    for (size_t i = 0; i < list.size(); i += 2) list[i].translation = "A translated line of moderate length.";
  lessons::save_segments(events, pool, id, list);
}

// 1,000 sentences of one word, attributed to every tenth segment of lesson `id`.
inline void add_example_sentences(db::Pool& pool, const std::string& id) {
  // The sentences name vocabulary id 1, so the word inserted here must be the table's first. The
  // last sentence points at segment 9,990, so the lesson needs at least 9,991 segments for each to
  // have its target.
  auto conn = pool.get();
  conn->execute("INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('w', 'de', 'en')");
  auto tx = conn->begin_immediate();
  for (int i = 0; i < 1000; ++i)
    conn->cached(
            "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, segment_idx) "
            "VALUES (1, ?, 'lesson', ?, ?)")
        .run(fmt::format("sentence {}", i), id, i * 10);
  tx.commit();
}

}  // namespace bench
