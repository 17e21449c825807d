#pragma once
// The two ends of the exchange with the model: the prompts that ask for a numbered list of texts
// to come back as a JSON array of {index, translation}, and the reader that turns the model's
// reply into exactly one translation per text. Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace translation {

enum class PromptVariant { Hosted, Local };

// The English name of a target language code ("pt-BR" -> "Brazilian Portuguese"); "English" for
// every code it does not know.
std::string language_name(std::string_view code);

// `i: "text"` lines, double quotes in a text escaped with a backslash.
std::string format_segment_lines(const std::vector<std::string>& texts);

// (system text, user text).
std::pair<std::string, std::string> build_translation_prompts(PromptVariant variant, std::string_view target,
                                                              const std::vector<std::string>& texts);

// Exactly `expected_len` translations, "" where the reply has none. Skips a reasoning section,
// Markdown fences, repairs an array cut off after a complete object and, failing all that, scans
// the text for objects. Throws shell::Error "LLM returned empty content for translation batch."
// or "Failed to parse LLM JSON: {}\nRaw: {}" when nothing can be recovered.
std::vector<std::string> parse_indexed_translations(std::string_view reply, size_t expected_len);

// The text read as the inside of a JSON string literal, or `raw` unchanged when that fails.
std::string unescape_json_fragment(std::string_view raw);

}  // namespace translation
