// The words text of a segment (table segment_words): written, read and stored.
//
// The words text is read with a streaming (SAX) reader rather than a parsed document: a parsed
// object keeps one value per key and would hide a key given twice, which the stored form refuses,
// and a stream reports the first fault in text order, as the messages promise.
#include "db/db.h"

#include <array>
#include <charconv>
#include <cmath>

#include "shell/json.h"

namespace db {

// ---- floats ----

double widen_shortest(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[32];
  auto written = std::to_chars(buf, buf + sizeof buf, value);
  double wide = 0.0;
  std::from_chars(buf, written.ptr, wide);
  return wide;
}

// ---- words text: writing ----

std::string write_transcript_words(std::span<const TranscriptWord> words) {
  shell::Json array = shell::Json::array();
  for (const TranscriptWord& w : words) {
    shell::Json item = shell::Json::object();
    item["word"] = w.word;
    item["start"] = widen_shortest(w.start);
    item["end"] = widen_shortest(w.end);
    if (!w.reading.empty()) item["reading"] = w.reading;
    array.push_back(std::move(item));
  }
  return shell::write_json(array);
}

// ---- words text: reading ----

namespace {

constexpr const char* kWordFields[] = {"word", "start", "end", "reading"};

// Follows the text event by event: the top array, one word (object or array) at a time, and the
// values of keys it does not know, which it skips whole.
class WordsReader : public nlohmann::json_sax<shell::Json> {
 public:
  std::vector<TranscriptWord> words;
  std::string error;

  bool null() override { return scalar(shell::Json(nullptr)); }
  bool boolean(bool v) override { return scalar(shell::Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(shell::Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(shell::Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(shell::Json(v)); }
  bool string(string_t& v) override { return scalar(shell::Json(v)); }
  bool binary(binary_t&) override { return fail("invalid type: byte array, expected a string"); }

  bool start_object(std::size_t) override {
    if (skipping_) return ++skip_depth_, true;
    switch (state_) {
      case State::Top:
        return fail("invalid type: map, expected a sequence");
      case State::InList:
        state_ = State::InObject;
        current_ = {};
        seen_ = {};
        return true;
      default:
        return value_of_kind(shell::Json::object());
    }
  }
  bool key(string_t& k) override {
    if (skipping_) return true;
    field_ = -1;
    for (int i = 0; i < 4; ++i)
      if (k == kWordFields[i]) field_ = i;
    if (field_ < 0) {
      skip_next_ = true;  // an unknown key: its value is passed over, whatever it holds
      return true;
    }
    if (seen_[field_]) return fail("duplicate field `" + k + "`");
    seen_[field_] = true;
    return true;
  }
  bool end_object() override {
    if (skipping_) return end_skipped();
    for (int i = 0; i < 3; ++i)
      if (!seen_[i]) return fail(std::string("missing field `") + kWordFields[i] + "`");
    words.push_back(std::move(current_));
    state_ = State::InList;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping_) return ++skip_depth_, true;
    switch (state_) {
      case State::Top:
        state_ = State::InList;
        return true;
      case State::InList:
        state_ = State::InArray;
        current_ = {};
        position_ = 0;
        return true;
      default:
        return value_of_kind(shell::Json::array());
    }
  }
  bool end_array() override {
    if (skipping_) return end_skipped();
    if (state_ == State::InList) {
      state_ = State::Done;
      return true;
    }
    if (position_ < 3)
      return fail("invalid length " + std::to_string(position_) + ", expected struct TranscriptWord with 4 elements");
    words.push_back(std::move(current_));
    state_ = State::InList;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  enum class State { Top, InList, InObject, InArray, Done };

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  bool end_skipped() {
    if (--skip_depth_ == 0) skipping_ = false;
    return true;
  }

  // A scalar event: the value of a field, of an unknown key, or an element in the wrong place.
  bool scalar(const shell::Json& v) {
    if (skipping_) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    switch (state_) {
      case State::Top:
        return fail("invalid type: " + shell::describe_json(v) + ", expected a sequence");
      case State::InList:
        return fail("invalid type: " + shell::describe_json(v) + ", expected struct TranscriptWord");
      default:
        return assign(v);
    }
  }

  // An object or array where a field's value belongs: wrong for every field, skipped for unknown keys.
  bool value_of_kind(const shell::Json& kind) {
    if (skip_next_) {
      skip_next_ = false;
      skipping_ = true;
      skip_depth_ = 1;
      return true;
    }
    return assign(kind);
  }

  bool assign(const shell::Json& v) {
    int field = field_;
    if (state_ == State::InArray) {
      // A fifth value means the array goes on past the record: the text has characters left over.
      if (position_ >= 4) return fail("trailing characters");
      field = position_++;
    }
    try {
      switch (field) {
        case 0:
          current_.word = shell::read_json<std::string>(v);
          break;
        case 1:
          current_.start = shell::read_json<float>(v);
          break;
        case 2:
          current_.end = shell::read_json<float>(v);
          break;
        case 3:
          current_.reading = shell::read_json<std::string>(v);
          break;
      }
    } catch (const shell::JsonReadError& e) {
      return fail(e.what());
    }
    return true;
  }

  State state_ = State::Top;
  TranscriptWord current_;
  std::array<bool, 4> seen_{};
  int field_ = -1;
  int position_ = 0;
  bool skip_next_ = false;
  bool skipping_ = false;
  int skip_depth_ = 0;
};

}  // namespace

std::vector<TranscriptWord> read_transcript_words(std::string_view text) {
  WordsReader reader;
  bool ok = shell::Json::sax_parse(text, &reader, shell::Json::input_format_t::json, /*strict=*/true);
  if (!ok) throw shell::Error(reader.error);
  return std::move(reader.words);
}

// ---- segment words ----

void store_segment_words(Connection& conn, int64_t segment_id, const std::optional<std::string>& words) {
  if (!words) {
    conn.cached("DELETE FROM segment_words WHERE segment_id = ?").run(segment_id);
    return;
  }
  conn.cached(
          "INSERT INTO segment_words (segment_id, words) VALUES (?, ?) "
          "ON CONFLICT(segment_id) DO UPDATE SET words = excluded.words")
      .run(segment_id, *words);
}

}  // namespace db
