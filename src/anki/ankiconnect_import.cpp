// The vocabulary import from an Anki deck: every note of the deck is read (500 a request), the
// plain text of the chosen field becomes one word, the words become lemmas, and the lemmas get
// their status in one transaction. Nothing is written before every request has succeeded.

#include <unordered_set>

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/ankiconnect_client.h"
#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace anki {
namespace {

constexpr size_t kNotesBatch = 500;

// Holds one reference to a lemma table and gives it back exactly once, on every way out.
class LemmaReference {
 public:
  LemmaReference(const Lemmas& lemmas, std::string lang) : lemmas_(lemmas), lang_(std::move(lang)) {
    lemmas_.acquire(lang_);
  }
  LemmaReference(const LemmaReference&) = delete;
  LemmaReference& operator=(const LemmaReference&) = delete;
  ~LemmaReference() { lemmas_.release(lang_); }

 private:
  const Lemmas& lemmas_;
  std::string lang_;
};

bool blank(std::string_view text) { return shell::trim_white_space(text).empty(); }

AnkiImportSummary import_vocab(db::Pool& pool, const Neighbours& neighbours, const AnkiImportRequest& request,
                               std::chrono::milliseconds deadline) {
  const std::string& source_lang = request.source_lang;
  const std::string& field_name = request.field_name;
  if (blank(source_lang) || blank(request.target_lang)) throw shell::Error("Source and target languages are required.");
  if (blank(field_name)) throw shell::Error("Field name is required.");
  if (field_name == "UID") throw shell::Error("UID is the export sentinel, not a word field.");
  if (blank(request.deck_name)) throw shell::Error("Deck name is required.");
  const int32_t status = request.target_status.value_or(vocab::kStatusKnown);
  if (status != vocab::kStatusLearning && status != vocab::kStatusKnown)
    throw shell::Error(fmt::format("Import target_status must be 1 (Learning) or 2 (Known), got {}", status));

  AnkiConnectClient client(resolve_anki_connect_host(request.host), deadline);
  anki_connect_version(client);
  LemmaReference reference(*neighbours.lemmas, source_lang);

  AnkiImportSummary summary;
  summary.target_status = status;
  const std::vector<int64_t> ids = find_notes(client, deck_search_query(request.deck_name));
  if (ids.empty()) return summary;

  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (size_t start = 0; start < ids.size(); start += kNotesBatch) {
    const std::vector<int64_t> batch(ids.begin() + static_cast<ptrdiff_t>(start),
                                     ids.begin() + static_cast<ptrdiff_t>(std::min(ids.size(), start + kNotesBatch)));
    for (const NoteInfo& note : client.request<std::vector<NoteInfo>>("notesInfo", {{"notes", batch}})) {
      auto field = note.fields.find(field_name);
      if (field == note.fields.end()) continue;
      std::string text = html_to_text(field->second);
      if (!text.empty()) texts.push_back(std::move(text));
    }
  }
  summary.cards_read = texts.size();

  std::unordered_set<std::string> unique;
  unique.reserve(texts.size());
  std::vector<std::string> lemmas;
  for (const std::string& text : texts) {
    std::string lemma = neighbours.lemmas->lemmatize(text, source_lang);
    if (unique.insert(lemma).second) lemmas.push_back(std::move(lemma));
  }
  summary.unique_lemmas = lemmas.size();

  const vocab::ImportStatusCounts counts =
      vocab::import_vocab_statuses(pool, lemmas, source_lang, request.target_lang, status);
  summary.inserted = counts.inserted;
  summary.upgraded = counts.upgraded;
  summary.already_at_target = counts.already_at_target;
  summary.kept_higher = counts.kept_higher;
  summary.ignored_preserved = counts.ignored_preserved;
  return summary;
}

}  // namespace

AnkiImportSummary import_vocab_from_ankiconnect(db::Pool& pool, const Neighbours& neighbours,
                                                const AnkiImportRequest& request, std::chrono::milliseconds deadline) {
  // Requests, the lemma table's load and one transaction: off the runtime's workers.
  return shell::run_blocking([&] { return import_vocab(pool, neighbours, request, deadline); });
}

}  // namespace anki
