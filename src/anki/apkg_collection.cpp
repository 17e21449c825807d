// The collection database inside a package. It is written in one transaction (a statement per
// row in autocommit would sync the file twice per note), with the default rollback journal, and
// closed before the archive reads it.

#include <chrono>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "anki/anki.h"
#include "anki/apkg_package.h"
#include "anki/note_types.h"

namespace anki {
namespace {

constexpr int64_t kIdBase = 1'700'000'000'000;

constexpr std::string_view kCreateTables[] = {
    // One statement an element, each split over lines by adjacent literals.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null, ver "
    "integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null, models "
    "text not null, decks text not null, dconf text not null, tags text not null)",
    "CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null, usn "
    "integer not null, tags text not null, flds text not null, sfld text not null, csum integer not null, flags "
    "integer not null, data text not null)",
    "CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null, "
    "mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not "
    "null, ivl integer not null, factor integer not null, reps integer not null, lapses integer not null, left "
    "integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null)",
    "CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ease integer not null, "
    "ivl integer not null, lastIvl integer not null, factor integer not null, time integer not null, type integer "
    "not null)",
    "CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null)",
};

// Fixed texts, inserted verbatim: their keys are in Anki's own order, not sorted.
constexpr std::string_view kConf =
    R"({"activeDecks":[1],"curDeck":1,"newSpread":0,"collapseTime":1200,"timeLim":0,"estTimes":true,"dueCounts":true,"curModel":null,"nextPos":1,"sortType":"noteFld","sortBackwards":false,"addToCur":true,"dayLearnFirst":false})";
constexpr std::string_view kDconf =
    R"({"1":{"id":1,"name":"Default","new":{"delays":[1,10],"ints":[1,4,7],"initialFactor":2500,"separate":true,"order":1,"perDay":20},"lapse":{"delays":[10],"mult":0,"minInt":1,"leechFails":8,"leechAction":0},"rev":{"perDay":100,"ease4":1.3,"fuzz":0.05,"minSpace":1,"ivlFct":1,"maxIvl":36500,"bury":true},"maxTaken":60,"timer":0,"autoplay":true,"replayq":true,"mod":0,"usn":0}})";

struct GuidScheme {
  char letter;
  std::string_view prefix;
};

GuidScheme guid_scheme(AnkiNoteType type) {
  switch (type) {
    case AnkiNoteType::VocabContext:
      return {'V', "v:"};
    case AnkiNoteType::JPVocab:
      return {'J', "jv:"};
    case AnkiNoteType::PhraseContext:
      return {'P', "p:"};
    case AnkiNoteType::VocabWord:
      return {'W', "vw:"};
    case AnkiNoteType::JPVocabWord:
      return {'Y', "jvw:"};
  }
  return {'V', "v:"};
}

int64_t now_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// Ids keep only 30 bits of the hash, so two keys collide often in large exports. A taken value
// moves the later note to the next free one: no insert fails, Anki never merges two notes on a
// shared guid, and the same list of notes always gets the same ids.
int64_t claim(std::unordered_set<int64_t>& used, int64_t value) {
  while (!used.insert(value).second) ++value;
  return value;
}

}  // namespace

std::string build_deck_json(int64_t deck_id, std::string_view name, int64_t now) {
  using nlohmann::json;
  json deck = {
      {"collapsed", false}, {"conf", 1},          {"desc", ""},          {"dyn", 0},   {"extendNew", 0},
      {"extendRev", 50},    {"id", deck_id},      {"lrnToday", {0, 0}},  {"mod", now}, {"name", std::string(name)},
      {"newToday", {0, 0}}, {"revToday", {0, 0}}, {"timeToday", {0, 0}}, {"usn", 0}};
  return deck.dump(-1, ' ', false, json::error_handler_t::replace);
}

void write_collection(const std::filesystem::path& file, const std::string& deck_name, int64_t deck_id,
                      const std::vector<PackageNote>& notes, AnkiNoteType type) {
  auto pool = db::Pool::open(file, db::PoolSettings{.max_connections = 1});
  auto conn = pool->get();
  // The pool opens in WAL; the package must hold one self-contained file.
  conn->execute("PRAGMA journal_mode=DELETE");

  auto tx = conn->begin_immediate();
  for (std::string_view sql : kCreateTables) conn->execute(sql);

  const int64_t now = now_seconds();
  const int64_t model_id = stable_id_hash(note_type_key(type));
  const std::string models = fmt::format("{{\"{}\":{}}}", model_id, build_models_json(type, model_id, now));
  // A deck named "Default" is a deck of its own beside the built-in one (id 1).
  const std::string decks = fmt::format("{{\"1\":{},\"{}\":{}}}", build_deck_json(1, "Default", now), deck_id,
                                        build_deck_json(deck_id, deck_name, now));
  conn->cached("INSERT INTO col VALUES (1,?,?,?,11,0,0,0,?,?,?,?,'{}')")
      .run(now, now, now, kConf, models, decks, kDconf);

  const GuidScheme scheme = guid_scheme(type);
  std::unordered_set<int64_t> note_ids, card_ids, guid_numbers;
  auto& insert_note = conn->cached("INSERT INTO notes VALUES (?,?,?,?,-1,'',?,?,?,0,'')");
  auto& insert_card = conn->cached("INSERT INTO cards VALUES (?,?,?,0,?,-1,0,0,?,0,0,0,0,0,0,0,0,'')");
  int64_t due = 0;
  for (const PackageNote& note : notes) {
    const std::string& key = note.key;
    const int64_t note_id = claim(note_ids, stable_id_hash("n:" + key) + kIdBase);
    const int64_t card_id = claim(card_ids, stable_id_hash("c:" + key) + kIdBase);
    const int64_t guid_number = claim(guid_numbers, stable_id_hash(std::string(scheme.prefix) + key));
    const std::string guid = fmt::format("{}{}", scheme.letter, guid_number);
    std::string flds;
    for (size_t i = 0; i < note.fields.size(); ++i) {
      if (i > 0) flds.push_back('\x1f');
      flds += note.fields[i];
    }
    insert_note.run(note_id, guid, note.model_id, now, flds, key, field_checksum(key));
    insert_card.run(card_id, note_id, deck_id, now, ++due);
  }
  tx.commit();
}

}  // namespace anki
