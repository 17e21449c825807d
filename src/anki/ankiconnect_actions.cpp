// The actions sent to the add-on: reachability, decks, note-type upkeep, notes and media. Each is
// one request (two for the template rewrite, two per batch for the UID lookup) whose failure is
// passed on with the request layer's text.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/ankiconnect_client.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"
#include "shell/capped_read.h"
#include "shell/digest.h"
#include "shell/unicode.h"

namespace anki {
namespace {

// Counts search forms, not UIDs. A UID whose field text differs from it takes two places, so 60
// such UIDs give 120 forms and three searches of 50, 50 and 20. This bounds the length of one
// query.
constexpr size_t kUidBatch = 50;
// Far above any clip or speech file; the whole file travels in one request as base64.
constexpr uint64_t kMediaCap = 64ull << 20;

// Gives none when the id is absent, not an integer or too large for int64_t, so a caller can skip
// that note instead of failing the whole reply.
std::optional<int64_t> note_id_of(const shell::Json& note) {
  auto id = note.find("noteId");
  if (id == note.end()) return std::nullopt;
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values. Without the range check, 9223372036854775808 would turn into a negative id.
  if (id->is_number_unsigned()) {
    auto v = id->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (id->is_number_integer()) return id->get<int64_t>();
  return std::nullopt;
}

// Walks fields, then "UID", then "value", checking the type before each step down. A note of
// another type, without a UID field, gives none rather than an exception.
std::optional<std::string> uid_of(const shell::Json& note) {
  auto fields = note.find("fields");
  if (fields == note.end() || !fields->is_object()) return std::nullopt;
  auto uid = fields->find("UID");
  if (uid == fields->end() || !uid->is_object()) return std::nullopt;
  auto value = uid->find("value");
  if (value == uid->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

// Works byte by byte. The four escaped characters are ASCII, so multi-byte UTF-8 text passes
// through unchanged. The result is meant to stand inside double quotes: a_b"c becomes a\_b\"c.
std::string anki_search_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // An unescaped "*" or "_" is a wildcard in Anki's search, and a lone "\" would escape the
    // closing quote: either would make a search reach other notes or decks.
    if (c == '\\' || c == '"' || c == '*' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// The quotes enclose the whole term, so a deck name with spaces stays one term: My Deck_1 gives
// "deck:My Deck\_1".
std::string deck_search_query(std::string_view deck_name) {
  return fmt::format("\"deck:{}\"", anki_search_escape(deck_name));
}

// Ids 5 and 7 with deck A B give (nid:5 OR nid:7) -deck:"A B". The parentheses matter because Anki
// binds AND tighter than OR; without them the deck condition would apply to the last id only. The
// caller must pass at least one id. Anki's deck: term also matches subdecks, so cards lying there
// do not count as outside.
std::string cards_outside_deck_query(const std::vector<int64_t>& note_ids, std::string_view deck_name) {
  std::string terms;
  for (int64_t id : note_ids) {
    if (!terms.empty()) terms += " OR ";
    terms += fmt::format("nid:{}", id);
  }
  return fmt::format("({}) -deck:\"{}\"", terms, anki_search_escape(deck_name));
}

uint32_t anki_connect_version(const AnkiConnectClient& client) { return client.request<uint32_t>("version"); }

uint32_t ankiconnect_ping(const std::optional<std::string>& host, std::chrono::milliseconds deadline) {
  return shell::run_blocking([&] {
    AnkiConnectClient client(resolve_anki_connect_host(host), deadline);
    return anki_connect_version(client);
  });
}

std::vector<std::string> list_anki_connect_decks(const std::optional<std::string>& host,
                                                 std::chrono::milliseconds deadline) {
  return shell::run_blocking([&] {
    AnkiConnectClient client(resolve_anki_connect_host(host), deadline);
    // The number is not used; the call makes a connection failure show up before the decks are
    // asked for.
    anki_connect_version(client);
    return client.request<std::vector<std::string>>("deckNames");
  });
}

// The name is trimmed only for the blank test. It is compared and sent as given, and a blank one
// throws before any request.
void ensure_deck(const AnkiConnectClient& client, const std::string& deck_name) {
  if (shell::trim_white_space(deck_name).empty()) throw shell::Error("Deck name is empty.");
  auto decks = client.request<std::vector<std::string>>("deckNames");
  if (std::find(decks.begin(), decks.end(), deck_name) != decks.end()) return;
  client.request<int64_t>("createDeck", {{"deck", deck_name}});
}

std::vector<std::string> model_names(const AnkiConnectClient& client) {
  return client.request<std::vector<std::string>>("modelNames");
}

// The single card type is named "Card 1", the name update_model_templates falls back on. No CSS is
// sent here; ensure_note_type does that afterwards.
void create_model(const AnkiConnectClient& client, const std::string& model, const std::vector<std::string>& fields,
                  std::string_view front, std::string_view back) {
  AcJson params = {{"modelName", model},
                   {"inOrderFields", fields},
                   {"isCloze", false},
                   {"cardTemplates", AcJson::array({{{"Name", "Card 1"}, {"Front", front}, {"Back", back}}})}};
  client.send("createModel", params);
}

// Missing fields are added before the templates are rewritten, because templates refer to fields
// by name. Fields that the note type has beyond the expected ones are left alone.
void ensure_note_type(const AnkiConnectClient& client, AnkiNoteType type, bool styled) {
  const std::string model(note_type_name(type));
  const std::vector<std::string> fields = note_type_field_names(type);
  const auto [front, back] = note_type_templates(type);
  const std::vector<std::string> names = model_names(client);
  if (std::find(names.begin(), names.end(), model) == names.end()) {
    create_model(client, model, fields, front, back);
  } else {
    const std::vector<std::string> present = model_field_names(client, model);
    // Going upwards puts each new field at its final place: with A, B, C expected and A, C
    // present, B is inserted at index 1 and C moves to 2.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (std::find(present.begin(), present.end(), fields[i]) != present.end()) continue;
      model_field_add(client, model, fields[i], i);
    }
    update_model_templates(client, model, front, back);
  }
  // Runs for new and existing note types alike. With styled false, the CSS held in Anki stays as
  // it is.
  if (styled) update_model_styling(client, model, note_type_css(type));
}

// Turns a shell::Error from the read into none, so one unreadable file need not end an export.
// Other exceptions pass through.
std::optional<std::string> read_media_file(const std::filesystem::path& path) {
  try {
    return shell::read_file(path, kMediaCap);
  } catch (const shell::Error&) {
    return std::nullopt;
  }
}

std::vector<std::string> model_field_names(const AnkiConnectClient& client, const std::string& model) {
  return client.request<std::vector<std::string>>("modelFieldNames", {{"modelName", model}});
}

void model_field_add(const AnkiConnectClient& client, const std::string& model, const std::string& field,
                     uint64_t index) {
  client.send("modelFieldAdd", {{"modelName", model}, {"fieldName", field}, {"index", index}});
}

void update_model_templates(const AnkiConnectClient& client, const std::string& model, std::string_view front,
                            std::string_view back) {
  std::vector<std::string> card_types;
  try {
    for (const auto& [name, value] :
         client.request<std::map<std::string, shell::Json>>("modelTemplates", {{"modelName", model}}))
      card_types.push_back(name);
  } catch (const shell::Error&) {
    // Rewriting "Card 1" still brings a note type of this system's own shape up to date.
    card_types.clear();
  }
  // Also covers a reply that succeeds but lists no card types.
  if (card_types.empty()) card_types.emplace_back("Card 1");
  AcJson templates = AcJson::object();
  // Each card type gets the same two sides, so one the user has renamed is updated under its
  // present name.
  for (const std::string& name : card_types) templates[name] = {{"Front", front}, {"Back", back}};
  client.send("updateModelTemplates", {{"model", {{"name", model}, {"templates", std::move(templates)}}}});
}

void update_model_styling(const AnkiConnectClient& client, const std::string& model, std::string_view css) {
  client.send("updateModelStyling", {{"model", {{"name", model}, {"css", css}}}});
}

std::vector<int64_t> find_notes(const AnkiConnectClient& client, const std::string& query) {
  return client.request<std::vector<int64_t>>("findNotes", {{"query", query}});
}

// UIDs without a note are absent from the result. If several notes lead to one UID, the last one
// read wins.
UidMap find_notes_by_uid(const AnkiConnectClient& client, const std::vector<std::string>& uids) {
  // Each UID is looked for as its field holds it now and, where escaping changes it, as exports
  // before the escaping wrote it. Both forms lead back to the UID; where the raw form of one UID
  // is the escaped form of another, the escaped reading wins, as that is how notes are written.
  std::vector<std::string> forms;
  std::unordered_map<std::string, std::string> uid_of_form;
  for (const std::string& uid : uids) {
    if (std::string field = uid_field(uid); field != uid) {
      forms.push_back(uid);
      // try_emplace leaves an existing entry alone, while insert_or_assign below replaces it, so
      // the escaped reading wins whatever the order of uids. If a<b is stored as a&lt;b and both
      // texts are asked for, a stored a&lt;b leads to a<b.
      uid_of_form.try_emplace(uid, uid);
      // Must copy the text before the next line moves it away.
      forms.push_back(field);
      uid_of_form.insert_or_assign(std::move(field), uid);
      continue;
    }
    forms.push_back(uid);
    uid_of_form.insert_or_assign(uid, uid);
  }
  UidMap found;
  for (size_t start = 0; start < forms.size(); start += kUidBatch) {
    std::string query;
    for (size_t i = start; i < std::min(forms.size(), start + kUidBatch); ++i) {
      if (!query.empty()) query += " OR ";
      query += fmt::format("\"UID:{}\"", anki_search_escape(forms[i]));
    }
    std::vector<int64_t> ids = find_notes(client, query);
    if (ids.empty()) continue;
    auto notes = client.request<std::vector<shell::Json>>("notesInfo", {{"notes", ids}});
    for (const shell::Json& note : notes) {
      auto id = note_id_of(note);
      auto stored = uid_of(note);
      if (!id || !stored) continue;
      auto uid = uid_of_form.find(*stored);
      // Anki's search ignores case, so it can return a note whose text was not asked for. That
      // note is filed under its own text and does not pass for the UID searched.
      found[uid == uid_of_form.end() ? *stored : uid->second] = *id;
    }
  }
  return found;
}

// The optional elements let a null stand for a note that Anki did not add, without the reply
// failing to parse.
std::vector<std::optional<int64_t>> add_notes(const AnkiConnectClient& client, AcJson notes) {
  AcJson params = AcJson::object();
  params["notes"] = std::move(notes);
  return client.request<std::vector<std::optional<int64_t>>>("addNotes", params);
}

void update_note_fields(const AnkiConnectClient& client, int64_t note_id, const AcJson& fields) {
  client.send("updateNoteFields", {{"note", {{"id", note_id}, {"fields", fields}}}});
}

// JSON cannot carry raw bytes, hence base64, which grows data by a third: 64 MiB becomes about 85
// MiB. The returned name is the one Anki reports for the stored file.
std::string store_media_file(const AnkiConnectClient& client, const std::string& file_name, std::string_view bytes) {
  return client.request<std::string>("storeMediaFile",
                                     {{"filename", file_name}, {"data", shell::base64_encode(bytes)}});
}

// Starting from an object makes an empty list give {} rather than null. A repeated field name
// keeps its last text.
AcJson note_fields_json(const FieldList& fields) {
  AcJson out = AcJson::object();
  for (const auto& [name, text] : fields) out[name] = text;
  return out;
}

// Anki judges duplicates by the first field. With scope "deck", a note is refused only if the
// target deck already has that first field; a copy in another deck does not block it.
AcJson note_object_json(const std::string& deck_name, std::string_view model_name, const FieldList& fields,
                        std::string_view kind_tag) {
  return {{"deckName", deck_name},
          {"modelName", model_name},
          {"fields", note_fields_json(fields)},
          {"options", {{"allowDuplicate", false}, {"duplicateScope", "deck"}}},
          {"tags", AcJson::array({"tavesh", kind_tag})}};
}

}  // namespace anki
