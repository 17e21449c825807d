/*
 * Numbers texts from zero into a system and a user prompt, then turns the model's reply back into
 * a list ordered by those numbers. The index that format_segment_lines prints links the two
 * halves: entries of the reply are placed by it, not by their order. Reading goes from strict to
 * lenient: the cleaned reply is parsed as a JSON array, then parsed again cut after its last
 * closing brace, then scanned for brace spans. Each way fills a map from index to text, which
 * from_map spreads over the expected length.
 */
#include "translation/prompts.h"

#include <charconv>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "shell/json.h"
#include "shell/unicode.h"

namespace translation {
namespace {

// Models that think aloud close that part with one of these; the first one found wins.
constexpr std::string_view kReasoningEndTags[] = {"</redacted_thinking>", "</think>"};

// The reply's answer alone: without the reasoning a model wrote before it, surrounding blanks and a
// Markdown fence (with its "json" tag) around it.
std::string_view clean_reply(std::string_view reply) {
  // The tags are tried in list order, not by where they stand in the reply; a reply without either
  // is kept whole.
  for (std::string_view tag : kReasoningEndTags) {
    size_t at = reply.find(tag);
    if (at == std::string_view::npos) continue;
    reply.remove_prefix(at + tag.size());
    break;
  }
  std::string_view text = shell::trim_ascii_white_space(reply);
  if (text.size() <= 2 || !text.starts_with("```")) return text;
  while (!text.empty() && text.front() == '`') text.remove_prefix(1);
  while (text.starts_with("json")) text.remove_prefix(4);
  // Drops the line break after the opening fence or tag; the trim on return drops the one before
  // the closing fence. A reply of nothing but backticks ends up empty, which
  // parse_indexed_translations rejects.
  text = shell::trim_ascii_white_space(text);
  while (!text.empty() && text.back() == '`') text.remove_suffix(1);
  return shell::trim_ascii_white_space(text);
}

// Every key must be below expected_len, since out[index] is not checked; both ways of filling the
// map filter for that. Keys 0 and 2 with a length of 3 leave "" at 1.
std::vector<std::string> from_map(const std::map<size_t, std::string>& found, size_t expected_len) {
  std::vector<std::string> out(expected_len);
  for (const auto& [index, text] : found) out[index] = text;
  return out;
}

// The array's {index, translation} elements; anything else in it is skipped.
std::vector<std::string> from_array(const shell::Json& array, size_t expected_len) {
  std::map<size_t, std::string> found;
  for (const shell::Json& element : array) {
    if (!element.is_object()) continue;
    auto index = element.find("index");
    auto text = element.find("translation");
    if (index == element.end() || text == element.end() || !text->is_string()) continue;
    if (!index->is_number_integer()) continue;  // 1.0 and "2" are not indexes
    // Read as unsigned where possible, so that an index above INT64_MAX is compared as it is
    // instead of turning negative.
    if (index->is_number_unsigned()) {
      uint64_t i = index->get<uint64_t>();
      if (i >= expected_len) continue;
      // When an index comes twice, the later element replaces the earlier one.
      found[i] = text->get<std::string>();
      continue;
    }
    int64_t i = index->get<int64_t>();
    if (i < 0 || static_cast<uint64_t>(i) >= expected_len) continue;
    found[static_cast<size_t>(i)] = text->get<std::string>();
  }
  return from_map(found, expected_len);
}

// Both kinds of failure, unparsable text and a value that is no array, end in nullopt with the
// reason in `error`, which must not be null.
std::optional<shell::Json> read_array(std::string_view text, std::string* error) {
  try {
    shell::Json value = shell::parse_json(text);
    if (value.is_array()) return value;
    *error = "the reply is not a JSON array";
  } catch (const shell::Error& e) {
    *error = e.what();
  }
  return std::nullopt;
}

// The end of the quoted text that starts after `open` (the index of its opening quote): the
// index of the closing quote, skipping backslash pairs; npos when the span ends first.
size_t closing_quote(std::string_view span, size_t open) {
  for (size_t i = open + 1; i < span.size(); ++i) {
    if (span[i] == '\\') {
      // Steps over the escaped character: in "a\"b" opened at 0, the quote at 3 is passed and 5 is
      // returned.
      ++i;
      continue;
    }
    if (span[i] == '"') return i;
  }
  return std::string_view::npos;
}

// One "{...}" span of the fallback scan: records its translation in `found` when it has one.
void scan_span(std::string_view span, size_t expected_len, std::map<size_t, std::string>& found) {
  size_t key = span.find("\"index\"");
  if (key == std::string_view::npos) return;
  // 7 is the length of the key with its two quotes, as 13 is for the translation key below.
  size_t colon = span.find(':', key + 7);
  if (colon == std::string_view::npos) return;
  uint64_t index = 0;
  bool digits = false;
  for (size_t i = colon + 1; i < span.size(); ++i) {
    char c = span[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    if (c < '0' || c > '9') break;
    // Keeps index * 10 + 9 within 64 bits whatever the next digit is, so the step below cannot
    // wrap.
    if (index > (UINT64_MAX - 9) / 10) return;  // does not fit in 64 bits
    index = index * 10 + static_cast<uint64_t>(c - '0');
    digits = true;
  }
  // `digits` tells a real 0 from a missing number: a quoted or negative index stops the loop at
  // its first character and is dropped.
  if (!digits || index >= expected_len) return;

  size_t tkey = span.find("\"translation\"");
  if (tkey != std::string_view::npos) {
    size_t tcolon = span.find(':', tkey + 13);
    if (tcolon == std::string_view::npos) return;
    size_t open = span.find('"', tcolon + 1);
    if (open == std::string_view::npos) return;
    size_t close = closing_quote(span, open);
    if (close == std::string_view::npos) return;
    found[index] = unescape_json_fragment(span.substr(open + 1, close - open - 1));
    return;
  }
  // Without a translation key the second quoted string is taken: {"index": 0, "Hallo"} yields
  // index and Hallo, so Hallo is stored under 0.
  std::vector<std::string> strings;
  for (size_t open = span.find('"'); open != std::string_view::npos;) {
    size_t close = closing_quote(span, open);
    if (close == std::string_view::npos) break;
    strings.push_back(unescape_json_fragment(span.substr(open + 1, close - open - 1)));
    open = span.find('"', close + 1);
  }
  if (strings.size() >= 2) found[index] = strings[1];
}

}  // namespace

std::string language_name(std::string_view code) {
  static const std::map<std::string_view, const char*> names = {
      {"pt-BR", "Brazilian Portuguese"},
      {"pt-PT", "European Portuguese"},
      {"pt", "Brazilian Portuguese"},
      {"fr", "French"},
      {"it", "Italian"},
      {"es", "Spanish"},
      {"de", "German"},
      {"nl", "Dutch"},
      {"tr", "Turkish"},
      {"sv", "Swedish"},
      {"da", "Danish"},
      {"no", "Norwegian"},
      {"fi", "Finnish"},
      {"ru", "Russian"},
      {"uk", "Ukrainian"},
      {"pl", "Polish"},
      {"cs", "Czech"},
      {"ro", "Romanian"},
      {"el", "Greek"},
      {"hu", "Hungarian"},
      {"vi", "Vietnamese"},
      {"id", "Indonesian"},
      {"ja", "Japanese"},
      {"ar", "Arabic"},
  };
  // The match is exact, case and region included: "DE" and "de-AT" both give English.
  auto it = names.find(code);
  return it == names.end() ? "English" : it->second;
}

std::string format_segment_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += '\n';
    out += fmt::format("{}: \"", i);
    for (char c : texts[i]) {
      if (c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::pair<std::string, std::string> build_translation_prompts(PromptVariant variant, std::string_view target,
                                                              const std::vector<std::string>& texts) {
  const std::string name = language_name(target);
  const std::string lines = format_segment_lines(texts);
  if (variant == PromptVariant::Hosted) {
    // Doubled braces are fmt's escape for literal ones. The segment lines go in as an argument,
    // never as part of the format, so braces in a text are not read as placeholders.
    return {fmt::format("You are a professional subtitle translator (English \u2192 {}). Output valid JSON only "
                        "\u2014 a single array: [{{\"index\": 0, \"translation\": \"...\"}}]. One entry per segment, "
                        "natural fluent {}, never skip segments.",
                        name, name),
            fmt::format("Translate each subtitle segment into natural {}. Empty or punctuation-only lines get "
                        "translation: \"\". Return JSON only, no explanation.\n\n=== SEGMENTS ===\n{}",
                        name, lines)};
  }
  return {fmt::format("You are a professional subtitle translator (English \u2192 {}). Output valid JSON only "
                      "\u2014 a single array: [{{\"index\": 0, \"translation\": \"...\"}}]. Rules: one entry per input "
                      "index, natural fluent {}, preserve meaning and register, never skip or merge segments, empty "
                      "lines get translation: \"\".",
                      name, name),
          fmt::format("Translate each subtitle segment into natural {}. Preserve meaning, tone, and register. One "
                      "entry per index, no skipping.\n\n=== SEGMENTS ===\n{}",
                      name, lines)};
}

std::vector<std::string> parse_indexed_translations(std::string_view reply, size_t expected_len) {
  std::string_view text = clean_reply(reply);
  if (text.empty()) throw shell::Error("LLM returned empty content for translation batch.");

  std::string error;
  // An array that parses is final even if none of its elements is usable; the result is then all
  // "".
  if (auto array = read_array(text, &error)) return from_array(*array, expected_len);
  // A reply cut off inside its second object keeps the first: the text up to the last brace gets a
  // "]" and is parsed again. The separate repair_error leaves `error` with the first parse's
  // reason for the messages below.
  if (size_t last = text.rfind('}'); last != std::string_view::npos) {
    std::string repair_error;
    if (auto array = read_array(fmt::format("{}]", text.substr(0, last + 1)), &repair_error))
      return from_array(*array, expected_len);
  }

  fmt::print(stderr, "[tavesh] parse_indexed_translations error: expected_len={}, parse_error={}, raw_content={}\n",
             expected_len, error, reply);
  std::map<size_t, std::string> found;
  // Also catches a lone object without an array around it, which fails both parses. Spans do not
  // nest, and moving past each closing brace ends the loop.
  for (size_t pos = 0;;) {
    size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    scan_span(text.substr(open, close - open + 1), expected_len, found);
    pos = close + 1;
  }
  if (found.empty()) throw shell::Error(fmt::format("Failed to parse LLM JSON: {}\nRaw: {}", error, reply));
  fmt::print(stderr, "[tavesh] parse_indexed_translations recovered malformed JSON with fallback\n");
  return from_map(found, expected_len);
}

std::string unescape_json_fragment(std::string_view raw) {
  try {
    // Putting the quotes back lets the JSON parser decode the escapes: a\nb comes out with a real
    // line break.
    shell::Json value = shell::parse_json(fmt::format("\"{}\"", raw));
    if (value.is_string()) return value.get<std::string>();
  } catch (const shell::Error&) {
  }
  return std::string(raw);
}

}  // namespace translation
