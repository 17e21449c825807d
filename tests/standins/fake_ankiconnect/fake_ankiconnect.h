#pragma once
// A stand-in for Anki with its AnkiConnect add-on (protocol version 6) on 127.0.0.1, for tests,
// benchmarks and people trying the commands. It keeps a collection in memory (decks, note types
// with templates and styling, notes with one card each, media files), answers the actions the
// client sends, and records every request (action, params, raw body) in order.
//
// Only a POST whose body is exactly {"action","params","version":6} with Content-Type
// application/json is answered; anything else gets an error reply. "findNotes" and "findCards"
// read the search grammar the client writes: quoted "UID:..." and "deck:..." terms joined by
// " OR ", "(nid:1 OR nid:2) -deck:\"...\"", with the escapes \" \\ \* \_. An unescaped * or _
// inside a term is Anki's wildcard, so a client that forgets to escape reaches other notes.
//
// Faults are scripted per action, each used by one call of that action, in order: a status
// (with a short, or an endless, body), a raw body with status 200, a stall before the headers, a
// stall after them, a body announced longer than it is. GET /__state dumps the collection.
//
// Thread safety: requests are served on the server's threads; every member may be called from
// any thread.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test {

struct AnkiFault {
  // Pass: this call is answered as usual (a later call of the action gets the next fault).
  // AnnouncedLength: headers announce `length` bytes, `body` follows, then the reply stalls.
  enum class Kind { Pass, Status, EndlessStatus, RawBody, StallBeforeHeaders, StallAfterHeaders, AnnouncedLength };
  Kind kind = Kind::Status;
  int status = 500;
  std::string body;  // RawBody: the whole reply; Status: the error page; AnnouncedLength: its start
  size_t length = 0;
};

struct AnkiRequestSeen {
  std::string action;
  nlohmann::json params;
  std::string body;
  int client_port = 0;  // the sender's port: one per connection
};

class FakeAnkiConnect {
 public:
  using Json = nlohmann::json;

  struct Model {
    std::vector<std::string> fields;
    std::map<std::string, std::pair<std::string, std::string>> templates;  // name -> front, back
    std::string css;
  };
  struct Note {
    std::string model;
    std::string deck;
    std::vector<std::pair<std::string, std::string>> fields;  // in the model's order
    std::vector<std::string> tags;
    int64_t card = 0;
  };

  FakeAnkiConnect() {
    decks_.push_back({"Default", 1});
    // Headers and body go out in two writes: without this, a client that keeps the connection
    // waits for its own delayed ACK (about 40 ms) on every reply.
    server_.set_tcp_nodelay(true);
    // A connection stays open for every request its client sends on it (the library's default
    // closes it after five): a test sees how many connections a command opened.
    server_.set_keep_alive_max_count(1'000'000);
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.Get("/__state", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(state().dump(2), "application/json");
    });
  }
  ~FakeAnkiConnect() { stop(); }
  FakeAnkiConnect(const FakeAnkiConnect&) = delete;
  FakeAnkiConnect& operator=(const FakeAnkiConnect&) = delete;

  // Starts serving on `port` (0: any free port); returns "http://127.0.0.1:<port>".
  std::string start(int port = 0) {
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      if (!server_.bind_to_port("127.0.0.1", port)) return {};
      port_ = port;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    return base();
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Scripting.
  void fault(const std::string& action, AnkiFault f) {
    std::lock_guard lock(mu_);
    faults_[action].push_back(std::move(f));
  }
  void set_version(uint32_t v) {
    std::lock_guard lock(mu_);
    version_ = v;
  }
  // "storeMediaFile" of this name answers an error.
  void fail_media(const std::string& name) {
    std::lock_guard lock(mu_);
    failing_media_.insert(name);
  }
  // A partly refused "addNotes" answers an error string instead of nulls.
  void set_add_notes_error_on_refusal(bool on) {
    std::lock_guard lock(mu_);
    add_error_on_refusal_ = on;
  }
  // Work per added note, as Anki's own cost, for benchmarks.
  void set_add_cost(std::chrono::microseconds cost) {
    std::lock_guard lock(mu_);
    add_cost_ = cost;
  }

  // Collection set-up and inspection.
  void add_deck(const std::string& name) {
    std::lock_guard lock(mu_);
    deck_id(name);
  }
  void add_model(const std::string& name, Model model) {
    std::lock_guard lock(mu_);
    models_[name] = std::move(model);
  }
  // Adds a note without a request; returns its id.
  int64_t add_note(const std::string& model, const std::string& deck,
                   std::vector<std::pair<std::string, std::string>> fields) {
    std::lock_guard lock(mu_);
    deck_id(deck);
    int64_t id = next_id_++;
    notes_[id] = Note{model, deck, std::move(fields), {}, next_id_++};
    return id;
  }
  std::map<int64_t, Note> notes() const {
    std::lock_guard lock(mu_);
    return notes_;
  }
  std::optional<Model> model(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = models_.find(name);
    if (it == models_.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> media() const {
    std::lock_guard lock(mu_);
    return media_;
  }
  std::vector<std::string> deck_names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, id] : decks_) out.push_back(name);
    return out;
  }
  std::vector<AnkiRequestSeen> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.action);
    return out;
  }
  // The connections the recorded requests came on.
  size_t connections() const {
    std::lock_guard lock(mu_);
    std::set<int> ports;
    for (const auto& r : requests_) ports.insert(r.client_port);
    return ports.size();
  }
  void clear_requests() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }
  // Time spent answering actions, from the request read to the reply built (a benchmark's share
  // of waiting on Anki).
  std::chrono::nanoseconds busy() const {
    std::lock_guard lock(mu_);
    return busy_;
  }

  Json state() const {
    std::lock_guard lock(mu_);
    Json out = Json::object();
    out["decks"] = Json::array();
    for (const auto& [name, id] : decks_) out["decks"].push_back({{"name", name}, {"id", id}});
    out["models"] = Json::object();
    for (const auto& [name, m] : models_) {
      Json templates = Json::object();
      for (const auto& [t, fb] : m.templates) templates[t] = {{"Front", fb.first}, {"Back", fb.second}};
      out["models"][name] = {{"fields", m.fields}, {"templates", templates}, {"css", m.css}};
    }
    out["notes"] = Json::array();
    for (const auto& [id, n] : notes_) {
      Json fields = Json::object();
      for (const auto& [k, v] : n.fields) fields[k] = v;
      out["notes"].push_back(
          {{"id", id}, {"model", n.model}, {"deck", n.deck}, {"fields", fields}, {"tags", n.tags}, {"card", n.card}});
    }
    out["media"] = Json::array();
    for (const auto& [name, bytes] : media_) out["media"].push_back({{"name", name}, {"bytes", bytes.size()}});
    return out;
  }

 private:
  struct Error {
    std::string text;
  };

  void reply(httplib::Response& res, const Json& result, const Json& error = nullptr) {
    res.set_content(Json{{"result", result}, {"error", error}}.dump(), "application/json");
  }

  // Waits until stop() or a long while; a stalled request never outlives the server.
  void stall() {
    std::unique_lock lock(mu_);
    wake_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    serve_action(req, res);
    std::lock_guard lock(mu_);
    busy_ += std::chrono::steady_clock::now() - started;
  }

  void serve_action(const httplib::Request& req, httplib::Response& res) {
    Json envelope = Json::parse(req.body, nullptr, false);
    const bool valid = envelope.is_object() && envelope.size() == 3 && envelope.contains("action") &&
                       envelope["action"].is_string() && envelope.contains("params") && envelope.contains("version") &&
                       envelope["version"] == 6 && req.get_header_value("Content-Type") == "application/json";
    if (!valid) return reply(res, nullptr, "stand-in: malformed request envelope");
    const std::string action = envelope["action"];
    std::optional<AnkiFault> fault;
    {
      std::lock_guard lock(mu_);
      requests_.push_back({action, envelope["params"], req.body, req.remote_port});
      auto it = faults_.find(action);
      if (it != faults_.end() && !it->second.empty()) {
        fault = std::move(it->second.front());
        it->second.pop_front();
      }
    }
    if (fault && fault->kind != AnkiFault::Kind::Pass) return serve_fault(*fault, res);
    try {
      std::optional<std::chrono::microseconds> cost;
      Json result = run(action, envelope["params"], cost);
      if (cost) std::this_thread::sleep_for(*cost);
      reply(res, result);
    } catch (const Error& e) {
      reply(res, nullptr, e.text);
    } catch (const Json::exception& e) {
      reply(res, nullptr, std::string("stand-in: bad params: ") + e.what());
    }
  }

  void serve_fault(const AnkiFault& f, httplib::Response& res) {
    switch (f.kind) {
      case AnkiFault::Kind::Pass:
        return;
      case AnkiFault::Kind::Status:
        res.status = f.status;
        res.set_content(f.body, "text/html");
        return;
      case AnkiFault::Kind::EndlessStatus:
        res.status = f.status;
        res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
          const std::string page(64 * 1024, 'x');
          while (!is_stopping())
            if (!sink.write(page.data(), page.size())) return false;
          return false;
        });
        return;
      case AnkiFault::Kind::RawBody:
        res.set_content(f.body, "application/json");
        return;
      case AnkiFault::Kind::StallBeforeHeaders:
        stall();
        res.status = 500;
        return;
      case AnkiFault::Kind::StallAfterHeaders:
        res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
          sink.write("{\"result\":", 10);
          stall();
          return false;
        });
        return;
      case AnkiFault::Kind::AnnouncedLength:
        res.set_content_provider(f.length, "application/json",
                                 [this, start = f.body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write(start.data(), start.size());
                                   stall();
                                   return false;
                                 });
        return;
    }
  }

  bool is_stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  int64_t deck_id(const std::string& name) {
    for (const auto& [n, id] : decks_)
      if (n == name) return id;
    int64_t id = next_id_++;
    decks_.push_back({name, id});
    return id;
  }

  // One term of a search: "UID:..." or "deck:..." with escapes; '*' and '_' unescaped are
  // wildcards. Returns the field or "deck" and a matcher pattern (escaped chars marked).
  struct Pattern {
    std::vector<std::pair<char, bool>> chars;  // char, literal
    bool matches(const std::string& text, size_t ti = 0, size_t pi = 0) const {
      if (pi == chars.size()) return ti == text.size();
      auto [c, literal] = chars[pi];
      if (!literal && c == '*') {
        for (size_t k = ti; k <= text.size(); ++k)
          if (matches(text, k, pi + 1)) return true;
        return false;
      }
      if (ti == text.size()) return false;
      if (!literal && c == '_') return matches(text, ti + 1, pi + 1);
      if (text[ti] != c) return false;
      return matches(text, ti + 1, pi + 1);
    }
  };

  // Reads a quoted term at `pos` ("..."), returning its unescaped pattern.
  static Pattern quoted(const std::string& q, size_t& pos) {
    if (pos >= q.size() || q[pos] != '"') throw Error{"invalid search"};
    Pattern p;
    for (++pos; pos < q.size(); ++pos) {
      char c = q[pos];
      if (c == '"') {
        ++pos;
        return p;
      }
      if (c == '\\') {
        if (++pos >= q.size()) throw Error{"invalid search"};
        char e = q[pos];
        if (e != '"' && e != '\\' && e != '*' && e != '_') throw Error{"invalid search"};
        p.chars.push_back({e, true});
        continue;
      }
      p.chars.push_back({c, c != '*' && c != '_'});
    }
    throw Error{"invalid search"};
  }

  static bool starts(const Pattern& p, std::string_view prefix) {
    if (p.chars.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (p.chars[i].first != prefix[i]) return false;
    return true;
  }

  bool deck_matches(const Pattern& p, const std::string& deck) const {
    // "deck:A" also finds the subdecks "A::B".
    if (p.matches(deck)) return true;
    for (size_t at = deck.find("::"); at != std::string::npos; at = deck.find("::", at + 2))
      if (p.matches(deck.substr(0, at))) return true;
    return false;
  }

  std::vector<int64_t> find_notes(const std::string& q) const {
    std::vector<Pattern> terms;
    size_t pos = 0;
    while (true) {
      terms.push_back(quoted(q, pos));
      if (pos == q.size()) break;
      if (q.compare(pos, 4, " OR ") != 0) throw Error{"invalid search"};
      pos += 4;
    }
    std::vector<int64_t> out;
    for (const auto& [id, note] : notes_) {
      bool hit = false;
      for (Pattern term : terms) {
        if (starts(term, "deck:")) {
          term.chars.erase(term.chars.begin(), term.chars.begin() + 5);
          hit = hit || deck_matches(term, note.deck);
        } else if (starts(term, "UID:")) {
          term.chars.erase(term.chars.begin(), term.chars.begin() + 4);
          for (const auto& [name, value] : note.fields)
            if (name == "UID" && term.matches(value)) hit = true;
        } else {
          throw Error{"invalid search"};
        }
      }
      if (hit) out.push_back(id);
    }
    return out;
  }

  std::vector<int64_t> find_cards(const std::string& q) const {
    if (q.empty() || q[0] != '(') throw Error{"invalid search"};
    size_t close = q.find(") -deck:");
    if (close == std::string::npos) throw Error{"invalid search"};
    std::set<int64_t> nids;
    std::string inner = q.substr(1, close - 1);
    size_t pos = 0;
    while (pos < inner.size()) {
      if (inner.compare(pos, 4, "nid:") != 0) throw Error{"invalid search"};
      pos += 4;
      size_t end = inner.find(" OR ", pos);
      std::string num = inner.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (num.empty() || num.find_first_not_of("-0123456789") != std::string::npos) throw Error{"invalid search"};
      nids.insert(std::stoll(num));
      pos = end == std::string::npos ? inner.size() : end + 4;
    }
    size_t at = close + 8;
    Pattern deck = quoted(q, at);
    if (at != q.size()) throw Error{"invalid search"};
    std::vector<int64_t> out;
    for (const auto& [id, note] : notes_)
      if (nids.count(id) && !deck_matches(deck, note.deck)) out.push_back(note.card);
    return out;
  }

  Json note_info(int64_t id) const {
    auto it = notes_.find(id);
    if (it == notes_.end()) return Json::object();
    const Note& n = it->second;
    Json fields = Json::object();
    int order = 0;
    for (const auto& [k, v] : n.fields) fields[k] = {{"value", v}, {"order", order++}};
    return {{"noteId", id},     {"modelName", n.model}, {"tags", n.tags},
            {"fields", fields}, {"cards", {n.card}},    {"mod", 0}};
  }

  Json run(const std::string& action, const Json& params, std::optional<std::chrono::microseconds>& cost) {
    std::lock_guard lock(mu_);
    if (action == "version") return version_;
    if (action == "deckNames") return deck_names_locked();
    if (action == "createDeck") return deck_id(params.at("deck").get<std::string>());
    if (action == "modelNames") {
      Json out = Json::array();
      for (const auto& [name, m] : models_) out.push_back(name);
      return out;
    }
    if (action == "createModel") {
      std::string name = params.at("modelName");
      if (models_.count(name)) throw Error{"Model name already exists"};
      Model m;
      m.fields = params.at("inOrderFields").get<std::vector<std::string>>();
      for (const Json& t : params.at("cardTemplates"))
        m.templates[t.at("Name")] = {t.at("Front").get<std::string>(), t.at("Back").get<std::string>()};
      models_[name] = m;
      return {{"name", name}, {"id", next_id_++}};
    }
    if (action == "modelFieldNames") return known_model(params.at("modelName")).fields;
    if (action == "modelFieldAdd") {
      Model& m = known_model(params.at("modelName"));
      size_t index = std::min<size_t>(params.at("index").get<size_t>(), m.fields.size());
      m.fields.insert(m.fields.begin() + static_cast<ptrdiff_t>(index), params.at("fieldName").get<std::string>());
      return nullptr;
    }
    if (action == "modelTemplates") {
      Json out = Json::object();
      for (const auto& [t, fb] : known_model(params.at("modelName")).templates)
        out[t] = {{"Front", fb.first}, {"Back", fb.second}};
      return out;
    }
    if (action == "updateModelTemplates") {
      Model& m = known_model(params.at("model").at("name"));
      for (const auto& [t, fb] : params.at("model").at("templates").items())
        m.templates[t] = {fb.at("Front").get<std::string>(), fb.at("Back").get<std::string>()};
      return nullptr;
    }
    if (action == "updateModelStyling") {
      known_model(params.at("model").at("name")).css = params.at("model").at("css");
      return nullptr;
    }
    if (action == "findNotes") return find_notes(params.at("query"));
    if (action == "findCards") return find_cards(params.at("query"));
    if (action == "notesInfo") {
      Json out = Json::array();
      for (const Json& id : params.at("notes")) out.push_back(note_info(id.get<int64_t>()));
      return out;
    }
    if (action == "addNotes") return add_notes(params.at("notes"), cost);
    if (action == "updateNoteFields") {
      int64_t id = params.at("note").at("id");
      auto it = notes_.find(id);
      if (it == notes_.end()) throw Error{"Note was not found: " + std::to_string(id)};
      for (const auto& [k, v] : params.at("note").at("fields").items())
        for (auto& field : it->second.fields)
          if (field.first == k) field.second = v.get<std::string>();
      return nullptr;
    }
    if (action == "storeMediaFile") {
      std::string name = params.at("filename");
      if (failing_media_.count(name)) throw Error{"stand-in: media file refused"};
      media_[name] = decode_base64(params.at("data"));
      return name;
    }
    if (action == "changeDeck") {
      std::string deck = params.at("deck");
      deck_id(deck);
      for (const Json& card : params.at("cards"))
        for (auto& [id, note] : notes_)
          if (note.card == card.get<int64_t>()) note.deck = deck;
      return nullptr;
    }
    throw Error{"unsupported action"};
  }

  Json add_notes(const Json& notes, std::optional<std::chrono::microseconds>& cost) {
    Json out = Json::array();
    bool refused = false;
    for (const Json& n : notes) {
      std::string model = n.at("modelName"), deck = n.at("deckName");
      auto m = models_.find(model);
      bool known_deck = std::any_of(decks_.begin(), decks_.end(), [&](const auto& d) { return d.first == deck; });
      if (m == models_.end() || !known_deck) {
        out.push_back(nullptr);
        refused = true;
        continue;
      }
      std::vector<std::pair<std::string, std::string>> fields;
      for (const std::string& f : m->second.fields)
        fields.emplace_back(f, n.at("fields").contains(f) ? n.at("fields").at(f).get<std::string>() : "");
      bool duplicate = std::any_of(notes_.begin(), notes_.end(), [&](const auto& e) {
        return e.second.model == model && e.second.deck == deck && !e.second.fields.empty() && !fields.empty() &&
               e.second.fields[0].second == fields[0].second;
      });
      if (fields.empty() || fields[0].second.empty() || duplicate) {
        out.push_back(nullptr);
        refused = true;
        continue;
      }
      int64_t id = next_id_++;
      notes_[id] = Note{model, deck, std::move(fields), n.value("tags", std::vector<std::string>{}), next_id_++};
      out.push_back(id);
    }
    if (add_cost_.count() > 0) cost = add_cost_ * static_cast<int64_t>(notes.size());
    if (refused && add_error_on_refusal_) throw Error{"cannot create note because it is a duplicate"};
    return out;
  }

  Json deck_names_locked() const {
    Json out = Json::array();
    for (const auto& [name, id] : decks_) out.push_back(name);
    return out;
  }

  Model& known_model(const std::string& name) {
    auto it = models_.find(name);
    if (it == models_.end()) throw Error{"model was not found: " + name};
    return it->second;
  }

  // Strict: the standard alphabet with padding, no line breaks or other characters.
  static std::string decode_base64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) throw Error{"stand-in: invalid base64"};
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
      uint32_t v = 0;
      int pad = 0;
      for (size_t k = 0; k < 4; ++k) {
        char c = text[i + k];
        if (c == '=' && i + 4 == text.size() && k >= 2) {
          ++pad;
          v <<= 6;
          continue;
        }
        size_t at = kAlphabet.find(c);
        if (at == std::string::npos || pad) throw Error{"stand-in: invalid base64"};
        v = (v << 6) | static_cast<uint32_t>(at);
      }
      out += static_cast<char>((v >> 16) & 0xFF);
      if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
      if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<AnkiRequestSeen> requests_;
  std::map<std::string, std::deque<AnkiFault>> faults_;
  uint32_t version_ = 6;
  std::set<std::string> failing_media_;
  bool add_error_on_refusal_ = false;
  std::chrono::microseconds add_cost_{0};
  std::chrono::nanoseconds busy_{0};

  std::vector<std::pair<std::string, int64_t>> decks_;  // insertion order
  std::map<std::string, Model> models_;
  std::map<int64_t, Note> notes_;
  std::map<std::string, std::string> media_;
  int64_t next_id_ = 1'000;
};

}  // namespace test
