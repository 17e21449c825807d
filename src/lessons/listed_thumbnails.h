#pragma once
// Inside the lessons module: the listing's statement, and what the listing shows for each
// lesson's thumbnail, kept between listings so the stored text (tens of kilobytes per local
// video's frame) is read again only when the lesson row changed.

#include <string>
#include <string_view>

namespace lessons {

// The columns of a lesson listing ("SELECT ... translated_count", no FROM), with `thumbnail` as
// the thumbnail's expression; and the listing's FROM, filter and order.
std::string lesson_columns(std::string_view thumbnail);
inline constexpr std::string_view kListLessonsFrom =
    " FROM lessons v LEFT JOIN lesson_segment_counts c ON c.video_id = v.id"
    " WHERE v.deleted_at IS NULL ORDER BY v.created_at DESC";

// A save of the lesson may have changed its thumbnail within the second its stamp already shows.
void forget_listed_thumbnail(const std::string& lesson_id);

}  // namespace lessons
