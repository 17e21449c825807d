#pragma once
// Inside the lessons module: what the listing shows for each lesson's thumbnail, kept between
// listings so the stored text (tens of kilobytes per local video's frame) is read again only
// when the lesson row changed.

#include <string>

namespace lessons {

// A save of the lesson may have changed its thumbnail within the second its stamp already shows.
void forget_listed_thumbnail(const std::string& lesson_id);

}  // namespace lessons
