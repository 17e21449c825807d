// The deck preview of the import dialog (note count, the first note type's fields, five sample
// rows) and the plain text of an Anki field, which the import takes as a word.

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/ankiconnect_client.h"
#include "shell/unicode.h"

namespace anki {
namespace {

constexpr size_t kSampleNotes = 5;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos);
  text = std::move(out);
}

}  // namespace

std::string html_to_text(std::string_view html) {
  // Every character that steers the pass is ASCII, which never occurs inside a multi-byte UTF-8
  // sequence: a pass over bytes equals one over characters.
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (in_tag) {
      if (c == '>') in_tag = false;
      continue;
    }
    if (c == '<') {
      in_tag = true;
      continue;
    }
    if (c == '[') {
      // A bracketed run ("[sound:x.mp3]", furigana) goes whole, nested brackets included.
      size_t depth = 1;
      while (depth > 0 && ++i < html.size()) {
        if (html[i] == '[') ++depth;
        if (html[i] == ']') --depth;
      }
      continue;
    }
    out += c;
  }
  // In this order, so "&amp;lt;" ends as "<" while "&amp;nbsp;" ends as "&nbsp;".
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  return std::string(shell::trim_white_space(out));
}

AnkiDeckPreview ankiconnect_preview_deck(const std::optional<std::string>& host, const std::string& deck_name,
                                         std::chrono::milliseconds deadline) {
  return shell::run_blocking([&] {
    AnkiConnectClient client(resolve_anki_connect_host(host), deadline);
    anki_connect_version(client);
    const std::vector<int64_t> ids = find_notes(client, deck_search_query(deck_name));
    AnkiDeckPreview preview;
    preview.total_notes = ids.size();
    if (ids.empty()) return preview;
    const std::vector<int64_t> first(ids.begin(), ids.begin() + std::min(ids.size(), kSampleNotes));
    const auto notes = client.request<std::vector<NoteInfo>>("notesInfo", {{"notes", first}});
    if (notes.empty()) return preview;
    for (std::string& name : model_field_names(client, notes.front().model_name))
      if (name != "UID") preview.field_names.push_back(std::move(name));
    for (const NoteInfo& note : notes) {
      std::vector<std::string> row;
      row.reserve(preview.field_names.size());
      for (const std::string& name : preview.field_names) {
        auto it = note.fields.find(name);
        row.push_back(it == note.fields.end() ? std::string() : html_to_text(it->second));
      }
      preview.samples.push_back(std::move(row));
    }
    return preview;
  });
}

}  // namespace anki
