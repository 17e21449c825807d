/*
 * Fills segment and lesson structs from result rows by column name, for typed reads such as
 * all<SegmentRow>. A query for either type has to return each column read here under exactly this
 * name, which is why computed columns carry aliases such as segment_count.
 */
#include "lessons/lessons.h"

namespace lessons {

void from_row(const db::Row& row, SegmentRow& out) {
  out.id = row.get<int64_t>("id");
  out.video_id = row.get<std::string>("video_id");
  out.idx = row.get<int64_t>("idx");
  out.start = row.get<double>("start");
  out.end = row.get<double>("end");
  out.speech_start = row.get<std::optional<double>>("speech_start");
  out.start_offset_ms = row.get<int64_t>("start_offset_ms");
  out.end_offset_ms = row.get<int64_t>("end_offset_ms");
  out.original = row.get<std::string>("original");
  out.translation = row.get<std::optional<std::string>>("translation");
  out.words = row.get<std::optional<std::string>>("words");
}

// The thumbnail may be a placeholder: get_lessons_with_thumbnail_files selects NULL for it and
// fills the field in afterwards. Its extra columns, stamp and thumbnail_type, are not read here.
void from_row(const db::Row& row, LessonRow& out) {
  out.id = row.get<std::string>("id");
  out.url = row.get<std::string>("url");
  out.title = row.get<std::optional<std::string>>("title");
  out.uploader = row.get<std::optional<std::string>>("uploader");
  out.duration = row.get<std::optional<double>>("duration");
  out.thumbnail = row.get<std::optional<std::string>>("thumbnail");
  out.target_lang = row.get<std::optional<std::string>>("target_lang");
  out.source_lang = row.get<std::optional<std::string>>("source_lang");
  out.created_at = row.get<int64_t>("created_at");
  out.media_type = row.get<std::string>("media_type");
  out.segment_count = row.get<std::optional<int64_t>>("segment_count");
  out.translated_count = row.get<std::optional<int64_t>>("translated_count");
}

}  // namespace lessons
