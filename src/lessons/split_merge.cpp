// Split and merge of segments.
//
// Both renumber the rows after the edited one and stamp every row of the lesson, so every row of
// a long lesson is rewritten; the cost of an edit is those writes. The word lists, most of a
// segment's bytes, are kept beside the rows (segment_words), so the rows rewritten are narrow,
// and each is written once. SQLite checks UNIQUE(video_id, idx) row by row, and one UPDATE of all
// the rows visits them in row-id order, which after any split no longer follows idx:
// "idx = idx + 1" would meet the next row's key. The moved rows are therefore updated one at a
// time by row id, in the order in which the key each one takes is already free: from the top
// down when they move up, from the bottom up when they move down. The rows that keep their place
// get their stamp in one UPDATE.
//
// Positions are whatever a save stored, up to the ends of the 64-bit range. SQLite turns an
// integer sum that leaves the range into a REAL, which no reader of the lesson accepts, so every
// value the renumbering would compute is checked first and an edit that cannot fit is refused.
// The check also refuses what an earlier renumbering, through values mirrored below the lowest
// row, could not do, so the same edits stay refused as before.

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "lessons/lessons.h"
#include "lessons/segment_text.h"
#include "shell/events.h"
#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace lessons {
namespace {

constexpr const char* kInvalidPosition = "invalid split position";

constexpr const char* kSelectLiveSegment =
    "SELECT s.id, s.video_id, s.idx, s.start, s.end, s.speech_start, s.start_offset_ms, s.end_offset_ms, s.original, "
    "s.translation, w.words\n"
    "         FROM segments s LEFT JOIN segment_words w ON w.segment_id = s.id\n"
    "         WHERE s.video_id = ? AND s.idx = ? AND s.deleted_at IS NULL";

SegmentRow read_live_segment(db::Connection& conn, const std::string& video_id, int64_t idx) {
  auto row = conn.cached(kSelectLiveSegment).maybe_one<SegmentRow>(video_id, idx);
  if (!row) throw shell::Error(fmt::format("segment {} not found", idx));
  return *row;
}

// A row's words; absent or unreadable words count as none.
std::vector<db::TranscriptWord> stored_words(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return db::read_transcript_words(*text);
  } catch (const std::exception&) {
    return {};
  }
}

std::string concatenated_text(const std::vector<db::TranscriptWord>& words) {
  std::string text;
  for (const auto& w : words) text += w.word;
  return std::string(shell::trim_white_space(text));
}

// The one time every row touched by the edit is stamped with, read once so that all rows of the
// lesson carry the same value even when a second boundary passes between statements.
int64_t transaction_time(db::Connection& conn) { return conn.cached("SELECT unixepoch()").one<int64_t>(); }

// a + b, refusing the edit when the sum leaves the 64-bit range.
int64_t add_or_refuse(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw shell::Error(kInvalidPosition);
  return sum;
}

int64_t subtract_or_refuse(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) throw shell::Error(kInvalidPosition);
  return difference;
}

// Checks every value the renumbering of rows above `after` by `shift` (and of the sentences
// pointing at them) computes, before anything is written. The lowest value is that of the
// earlier mirrored renumbering: (MIN(0, lowest idx) + after) - highest idx.
void check_renumbering(db::Connection& conn, const std::string& video_id, int64_t after, int64_t shift) {
  const int64_t floor =
      conn.cached("SELECT MIN(0, COALESCE(MIN(idx), 0)) FROM segments WHERE video_id = ?").one<int64_t>(video_id);
  const int64_t down = add_or_refuse(floor, after);
  add_or_refuse(down, shift);
  const auto highest = conn.cached("SELECT MAX(idx) FROM segments WHERE video_id = ? AND idx > ?")
                           .one<std::optional<int64_t>>(video_id, after);
  if (highest) {
    subtract_or_refuse(down, *highest);
    add_or_refuse(*highest, shift);
  }
  const auto sentence = conn.cached(
                                "SELECT MAX(segment_idx) FROM vocab_example_sentences "
                                "WHERE source_kind = 'lesson' AND source_id = ? AND segment_idx > ?")
                            .one<std::optional<int64_t>>(video_id, after);
  if (sentence) add_or_refuse(*sentence, shift);
}

// Moves every row of the lesson with idx > `after` by `shift` (+1 or -1), tombstones included,
// and stamps every row of the lesson with `now`: a paired phone's older rows at the renumbered
// keys then lose to these. Each row is written once (see the top of the file).
void renumber_and_stamp(db::Connection& conn, const std::string& video_id, int64_t after, int64_t shift, int64_t now) {
  const std::vector<int64_t> moved =
      shift > 0 ? conn.cached("SELECT id FROM segments WHERE video_id = ? AND idx > ? ORDER BY idx DESC")
                      .all<int64_t>(video_id, after)
                : conn.cached("SELECT id FROM segments WHERE video_id = ? AND idx > ? ORDER BY idx")
                      .all<int64_t>(video_id, after);
  db::Statement& move = conn.cached("UPDATE segments SET idx = idx + ?, updated_at = ? WHERE id = ?");
  for (int64_t id : moved) move.run(shift, now, id);
  conn.cached("UPDATE segments SET updated_at = ? WHERE video_id = ? AND idx <= ?").run(now, video_id, after);
}

bool is_present(const std::optional<std::string>& translation) { return translation && !translation->empty(); }

std::optional<std::string> merged_translation(const std::optional<std::string>& a,
                                              const std::optional<std::string>& b) {
  if (is_present(a) && is_present(b)) return join_segment_texts(*a, *b);
  if (is_present(a)) return a;
  if (is_present(b)) return b;
  return std::nullopt;
}

// A's words lose the sentence end of their last word (a word of marks alone goes).
void drop_sentence_end(std::vector<db::TranscriptWord>& words) {
  while (!words.empty()) {
    db::TranscriptWord& last = words.back();
    std::string trimmed(shell::trim_white_space(last.word));
    std::string_view stripped = strip_terminal_marks(trimmed);
    if (stripped.empty()) {
      words.pop_back();
      continue;
    }
    if (stripped.size() == trimmed.size()) return;
    last.word = std::string(leading_white_space(last.word)) + std::string(stripped);
    return;
  }
}

// B's first word continues A's sentence: a separating space and a lower-case first letter.
void continue_sentence(std::vector<db::TranscriptWord>& words) {
  if (words.empty()) return;
  std::string& text = words.front().word;
  std::string lead(leading_white_space(text));
  if (!text.empty() && lead.empty()) lead.push_back(' ');
  // Appended, not `lead + ...`: g++ 12 at -O3 reports a false overlap in that concatenation.
  std::string rest = lower_first_character(std::string_view(text).substr(leading_white_space(text).size()));
  text = std::move(lead);
  text += rest;
}

void leave_tombstone(db::Connection& conn, const std::string& video_id, int64_t idx, int64_t now) {
  conn.cached(
          "INSERT INTO segments (video_id, idx, start, end, original, updated_at, deleted_at) "
          "VALUES (?, ?, 0, 0, '', ?, ?) "
          "ON CONFLICT(video_id, idx) DO UPDATE SET deleted_at = excluded.deleted_at, updated_at = excluded.updated_at")
      .run(video_id, idx, now, now);
}

std::optional<std::string> restored_words_text(const std::vector<db::TranscriptWord>& words) {
  if (words.empty()) return std::nullopt;
  return db::write_transcript_words(words);
}

void write_restored(db::Connection& conn, int64_t id, const RestoredSegment& s) {
  conn.cached(
          "UPDATE segments SET start = ?, end = ?, speech_start = ?, start_offset_ms = ?, end_offset_ms = ?, "
          "original = ?, translation = ? WHERE id = ?")
      .run(s.start, s.end, s.speech_start, s.start_offset_ms, s.end_offset_ms, s.original, s.translation, id);
  db::store_segment_words(conn, id, restored_words_text(s.words));
}

int64_t insert_restored(db::Connection& conn, const std::string& video_id, int64_t idx, const RestoredSegment& s,
                        int64_t now) {
  const int64_t id = conn.cached(
                             "INSERT INTO segments (video_id, idx, start, end, speech_start, start_offset_ms, "
                             "end_offset_ms, original, translation, updated_at)\n"
                             "         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id")
                         .one<int64_t>(video_id, idx, s.start, s.end, s.speech_start, s.start_offset_ms,
                                       s.end_offset_ms, s.original, s.translation, now);
  db::store_segment_words(conn, id, restored_words_text(s.words));
  return id;
}

// Where a sentence on a replaced row belongs among `count` restored rows from `idx`: the row whose
// text it is, else its own row while there is one, else the last.
int64_t restored_sentence_idx(const std::string& sentence, int64_t at, int64_t idx,
                              const std::vector<RestoredSegment>& segments) {
  for (size_t k = 0; k < segments.size(); ++k)
    if (segments[k].original == sentence) return idx + static_cast<int64_t>(k);
  return std::min(at, idx + static_cast<int64_t>(segments.size()) - 1);
}

}  // namespace

void split_segment(shell::Emitter& events, db::Pool& pool, const SplitSegmentRequest& request) {
  const std::string& video_id = request.video_id;
  const int64_t idx = request.idx;
  {
    auto conn = pool.get();
    auto tx = conn->begin_immediate();
    SegmentRow segment = read_live_segment(*conn, video_id, idx);
    std::vector<db::TranscriptWord> words = stored_words(segment.words);
    const auto k = static_cast<uint64_t>(request.after_word_index);  // negative -> huge, out of range
    if (words.size() < 2 || k > words.size() - 2) throw shell::Error("invalid split position");

    std::vector<db::TranscriptWord> first(words.begin(), words.begin() + static_cast<ptrdiff_t>(k) + 1);
    std::vector<db::TranscriptWord> second(words.begin() + static_cast<ptrdiff_t>(k) + 1, words.end());
    const double first_end = words[k].end;
    const double second_start = words[k + 1].start;

    const int64_t second_idx = add_or_refuse(idx, 1);
    check_renumbering(*conn, video_id, idx, +1);
    const int64_t now = transaction_time(*conn);
    renumber_and_stamp(*conn, video_id, idx, +1, now);
    vocab::shift_lesson_sentences(*conn, video_id, idx, +1, now);
    conn->cached(
            "UPDATE segments SET end = ?, original = ?, translation = NULL, start_offset_ms = 0, end_offset_ms = 0\n"
            "         WHERE id = ?")
        .run(first_end, concatenated_text(first), segment.id);
    db::store_segment_words(*conn, segment.id, db::write_transcript_words(first));
    const int64_t second_id =
        conn->cached(
                "INSERT INTO segments (video_id, idx, start, end, speech_start, start_offset_ms, end_offset_ms, "
                "original, translation, updated_at)\n"
                "         VALUES (?, ?, ?, ?, ?, 0, 0, ?, NULL, ?) RETURNING id")
            .one<int64_t>(video_id, second_idx, second_start, segment.end, second_start, concatenated_text(second),
                          now);
    db::store_segment_words(*conn, second_id, db::write_transcript_words(second));
    tx.commit();
  }
  shell::emit_id(events, "library-changed", video_id);
}

void merge_segments(shell::Emitter& events, db::Pool& pool, const std::string& video_id, int64_t idx_a) {
  auto conn = pool.get();
  auto tx = conn->begin_immediate();
  const int64_t highest =
      conn->cached("SELECT COALESCE(MAX(idx), -1) FROM segments WHERE video_id = ?").one<int64_t>(video_id);
  SegmentRow a = read_live_segment(*conn, video_id, idx_a);
  const int64_t idx_b = add_or_refuse(idx_a, 1);
  SegmentRow b = read_live_segment(*conn, video_id, idx_b);
  check_renumbering(*conn, video_id, idx_b, -1);

  std::vector<db::TranscriptWord> words = stored_words(a.words);
  std::vector<db::TranscriptWord> tail = stored_words(b.words);
  drop_sentence_end(words);
  continue_sentence(tail);
  words.insert(words.end(), tail.begin(), tail.end());
  std::optional<std::string> words_text;
  if (!words.empty()) words_text = db::write_transcript_words(words);

  conn->cached("UPDATE segments SET end = ?, original = ?, translation = ? WHERE id = ?")
      .run(b.end, join_segment_texts(a.original, b.original), merged_translation(a.translation, b.translation), a.id);
  db::store_segment_words(*conn, a.id, words_text);
  // B's word list goes with its row.
  conn->cached("DELETE FROM segments WHERE id = ?").run(b.id);
  const int64_t now = transaction_time(*conn);
  renumber_and_stamp(*conn, video_id, idx_b, -1, now);
  vocab::shift_lesson_sentences(*conn, video_id, idx_a, -1, now);
  // The old highest idx has no row any more; a tombstone there keeps a phone from restoring one.
  leave_tombstone(*conn, video_id, highest, now);
  tx.commit();
  shell::emit_id(events, "library-changed", video_id);
}

void restore_segments(shell::Emitter& events, db::Pool& pool, const std::string& video_id, int64_t idx,
                      const std::vector<std::string>& replaced_originals,
                      const std::vector<RestoredSegment>& segments) {
  if (replaced_originals.empty() || segments.empty()) throw shell::Error("nothing to restore");
  {
    auto conn = pool.get();
    auto tx = conn->begin_immediate();
    const auto replaced = static_cast<int64_t>(replaced_originals.size());
    const auto restored = static_cast<int64_t>(segments.size());
    const int64_t last_replaced = add_or_refuse(idx, replaced - 1);
    std::vector<int64_t> ids;
    for (int64_t k = 0; k < replaced; ++k) {
      auto row = conn->cached(kSelectLiveSegment).maybe_one<SegmentRow>(video_id, idx + k);
      if (!row || row->original != replaced_originals[static_cast<size_t>(k)])
        throw shell::Error("the lesson changed since the edit");
      ids.push_back(row->id);
    }
    const int64_t shift = restored - replaced;
    const int64_t highest =
        conn->cached("SELECT COALESCE(MAX(idx), -1) FROM segments WHERE video_id = ?").one<int64_t>(video_id);
    check_renumbering(*conn, video_id, last_replaced, shift);
    const int64_t now = transaction_time(*conn);

    using SentenceOnRow = std::tuple<int64_t, int64_t, std::string>;
    const std::vector<SentenceOnRow> on_replaced =
        conn->cached(
                "SELECT id, segment_idx, sentence FROM vocab_example_sentences "
                "WHERE source_kind = 'lesson' AND source_id = ? AND segment_idx BETWEEN ? AND ?")
            .all<SentenceOnRow>(video_id, idx, last_replaced);

    // Rows beyond the restored count go before the renumbering frees or takes their keys.
    for (size_t k = segments.size(); k < ids.size(); ++k) conn->cached("DELETE FROM segments WHERE id = ?").run(ids[k]);
    renumber_and_stamp(*conn, video_id, last_replaced, shift, now);
    vocab::shift_lesson_sentences(*conn, video_id, last_replaced, shift, now);
    for (size_t k = 0; k < segments.size(); ++k) {
      if (k < ids.size()) write_restored(*conn, ids[k], segments[k]);
      else insert_restored(*conn, video_id, idx + static_cast<int64_t>(k), segments[k], now);
    }
    for (const auto& [id, at, sentence] : on_replaced)
      vocab::point_sentence_at_segment(*conn, id, restored_sentence_idx(sentence, at, idx, segments), now);
    for (int64_t gone = highest; gone > highest + shift; --gone) leave_tombstone(*conn, video_id, gone, now);
    tx.commit();
  }
  shell::emit_id(events, "library-changed", video_id);
}

}  // namespace lessons
