#pragma once
// Internal to src/anki: the AnkiConnect request layer and the actions built on it. The add-on
// speaks JSON, so JSON stays in here and in the .cpp files that send actions; anki.h sees only
// plain values.
//
// One `AnkiConnectClient` per command: every request of the command goes through it, one after
// another, on one connection to the add-on while it keeps that open. A request posts {"action","params","version":6}
// (compact, keys ascending) and reads the reply's "result" strictly into the type the caller names; each failure
// becomes one of the texts the commands end with, unchanged.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "anki/anki.h"
#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "anki/note_types.h"
#include "shell/http_client.h"
#include "shell/json.h"

namespace anki {

// Params are built with sorted keys: the envelope goes out with its members, and theirs, in
// ascending key order.
// The address to use: the trimmed host, or the default when absent or blank.
std::string resolve_anki_connect_host(const std::optional<std::string>& host);

// Search texts. `anki_search_escape` escapes "\", the double quote, "*" and "_", so a name is
// matched literally; the deck's search is "\"deck:{name}\"", the cards of notes outside a deck
// "(nid:1 OR nid:2) -deck:\"{name}\"".
std::string anki_search_escape(std::string_view text);
std::string deck_search_query(std::string_view deck_name);
std::string cards_outside_deck_query(const std::vector<int64_t>& note_ids, std::string_view deck_name);
// The plain text of an Anki field: tags and [..] runs (sound references) removed, six entities
// decoded, white space trimmed.
std::string html_to_text(std::string_view html);

using AcJson = nlohmann::json;

// The add-on did not answer at all: no connection came about, or no reply began within the
// deadline. Its text is the one a learner sees for an Anki that is not running. Every later
// request of the same command would wait out the same deadline, so a step that goes on past a
// failed request (an audio file Anki did not store) still stops at this one.
struct AnkiConnectUnreachable : shell::Error {
  AnkiConnectUnreachable();
};

class AnkiConnectClient {
 public:
  // `address` as resolve_anki_connect_host gave it; trailing "/" are removed.
  AnkiConnectClient(std::string_view address, std::chrono::milliseconds deadline);

  const std::string& base() const { return base_; }

  // Sends one action; returns its "result" (null when the reply has none). Throws shell::Error
  // with the request layer's texts ("Can't reach AnkiConnect. ...", "AnkiConnect returned HTTP
  // 403", "AnkiConnect: ...", ...).
  shell::Json send(std::string_view action, const AcJson& params) const;

  // send() with the result read as T; a mismatch throws "AnkiConnect result shape: {}".
  template <class T>
  T request(std::string_view action, const AcJson& params = AcJson::object()) const {
    shell::Json result = send(action, params);
    try {
      return shell::read_json<T>(result);
    } catch (const shell::JsonReadError& e) {
      throw_shape_error(e.what());
    }
  }

 private:
  [[noreturn]] static void throw_shape_error(std::string_view detail);

  std::string base_;
  std::chrono::milliseconds deadline_;
  // The command's connection: send() is const to its callers, the connection is not theirs.
  mutable shell::HttpSession session_;
};

// A note as "notesInfo" reports it, reduced to what the preview and the import read.
struct NoteInfo {
  std::string model_name;
  std::unordered_map<std::string, std::string> fields;  // name -> value
};
void from_json_strict(const shell::Json& json, NoteInfo& out);

// Reachability and decks.
uint32_t anki_connect_version(const AnkiConnectClient& client);
// Creates the deck unless Anki lists exactly this name; "Deck name is empty." for a blank one,
// without a request.
void ensure_deck(const AnkiConnectClient& client, const std::string& deck_name);

// Note-type upkeep.
void create_model(const AnkiConnectClient& client, const std::string& model, const std::vector<std::string>& fields,
                  std::string_view front, std::string_view back);
std::vector<std::string> model_field_names(const AnkiConnectClient& client, const std::string& model);
void model_field_add(const AnkiConnectClient& client, const std::string& model, const std::string& field,
                     uint64_t index);
// Every card type of the model gets the same front and back; when its card types cannot be read,
// "Card 1" alone is sent.
void update_model_templates(const AnkiConnectClient& client, const std::string& model, std::string_view front,
                            std::string_view back);
void update_model_styling(const AnkiConnectClient& client, const std::string& model, std::string_view css);
// The note-type names of the collection ("modelNames").
std::vector<std::string> model_names(const AnkiConnectClient& client);
// Creates the note type when Anki lacks it; otherwise adds the fields it lacks at their
// positions (the user's own fields stay) and rewrites its templates. `styled`: the stylesheet is
// sent too, after the creation or the rewrite.
void ensure_note_type(const AnkiConnectClient& client, AnkiNoteType type, bool styled);

// The bytes of an audio file that is to be uploaded; none when it cannot be read.
std::optional<std::string> read_media_file(const std::filesystem::path& path);

// Notes and media.
using UidMap = std::unordered_map<std::string, int64_t>;
// UID -> note id of the notes whose UID field holds one of the given UIDs, as uid_field writes it
// or raw as exports wrote it before; 50 search terms a request, a later note wins. A note that the
// search matched under another UID is keyed by its field value. Any failed request fails the
// whole lookup.
UidMap find_notes_by_uid(const AnkiConnectClient& client, const std::vector<std::string>& uids);
// One "addNotes": an id, or none for a note that Anki refused, per note.
std::vector<std::optional<int64_t>> add_notes(const AnkiConnectClient& client, AcJson notes);
void update_note_fields(const AnkiConnectClient& client, int64_t note_id, const AcJson& fields);
// Stores the bytes under `file_name`; returns the name Anki reports.
std::string store_media_file(const AnkiConnectClient& client, const std::string& file_name, std::string_view bytes);

// Note objects: a field list is (name, text) pairs in the note type's order.
using FieldList = std::vector<std::pair<std::string, std::string>>;
AcJson note_fields_json(const FieldList& fields);
AcJson note_object_json(const std::string& deck_name, std::string_view model_name, const FieldList& fields,
                        std::string_view kind_tag);

// The fields of a word's note for the vocabulary and Japanese note types, as the package export
// fills them (the AnkiConnect export leaves `dicts` and `surface_forms` empty: every stored
// dictionary entry counts and only the word itself is marked in the sentence).
FieldList vocab_note_fields(const Japanese& japanese, AnkiNoteType type, const VocabExportRow& row,
                            const VocabNoteInput& note, const SourceTitleMap& titles);
// UID, Phrase, Translation, Source, SentenceAudio; the three texts HTML-escaped as in a package.
FieldList phrase_note_fields(const PhraseNote& note);

// The note ids that a "findNotes" search gives.
std::vector<int64_t> find_notes(const AnkiConnectClient& client, const std::string& query);

}  // namespace anki
