#pragma once
// JSON forms of the lessons' records, for the command table: readers of the argument records
// (object or array form, see app/record_reader.h) and writers of the rows.

#include "app/json_db.h"
#include "lessons/lessons.h"
#include "shell/json.h"

namespace lessons {

void from_json_strict(const shell::Json& j, SaveSegmentInput& out);
void from_json_strict(const shell::Json& j, TranslationUpdate& out);
void from_json_strict(const shell::Json& j, SaveLessonMetadataInput& out);
void from_json_strict(const shell::Json& j, SaveLessonInput& out);
void from_json_strict(const shell::Json& j, SaveTranscriptionHistoryInput& out);
void from_json_strict(const shell::Json& j, RestoredSegment& out);

void to_json(shell::Json& j, const SegmentRow& r);
void to_json(shell::Json& j, const LessonRow& r);
void to_json(shell::Json& j, const TranscriptionHistoryRow& r);
void to_json(shell::Json& j, const QueueJobRow& r);
void to_json(shell::Json& j, const SavedWordRow& r);

}  // namespace lessons

// The records read their own kind of value (object or array, with their own expectation text).
namespace shell {
template <>
struct JsonReader<lessons::SaveSegmentInput> : detail::ArgumentRecordReader<lessons::SaveSegmentInput> {};
template <>
struct JsonReader<lessons::TranslationUpdate> : detail::ArgumentRecordReader<lessons::TranslationUpdate> {};
template <>
struct JsonReader<lessons::SaveLessonMetadataInput> : detail::ArgumentRecordReader<lessons::SaveLessonMetadataInput> {};
template <>
struct JsonReader<lessons::SaveLessonInput> : detail::ArgumentRecordReader<lessons::SaveLessonInput> {};
template <>
struct JsonReader<lessons::SaveTranscriptionHistoryInput>
    : detail::ArgumentRecordReader<lessons::SaveTranscriptionHistoryInput> {};
template <>
struct JsonReader<lessons::RestoredSegment> : detail::ArgumentRecordReader<lessons::RestoredSegment> {};
}  // namespace shell
