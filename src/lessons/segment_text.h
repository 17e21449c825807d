#pragma once
// The text rules of splitting and merging segments: trimming by Unicode white space, stripping
// terminal marks, lower-casing a first letter, and joining two texts. The lesson reader applies
// the same rules to its own copy, so what it shows and what is stored agree after a reload.

#include <string>
#include <string_view>

namespace lessons {

// The run of white space at the start of `text`.
std::string_view leading_white_space(std::string_view text);

// Removes any run of '.', '!' and '?' at the end.
std::string_view strip_terminal_marks(std::string_view text);

// Lower-cases the first character with the full Unicode mapping ("İ" gives two code points);
// the rest is unchanged. Invalid UTF-8 is left as it is.
std::string lower_first_character(std::string_view text);

// "It was late." + "Then we left" -> "It was late then we left": `a` trimmed without its terminal
// marks, one space, `b` trimmed with its first character lower-cased. Not trimmed again, so an
// empty `b` leaves a trailing space.
std::string join_segment_texts(std::string_view a, std::string_view b);

}  // namespace lessons
