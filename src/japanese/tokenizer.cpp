// The Japanese analyser: MeCab over a MeCab-format UniDic, and the token rules on top of it.
//
// MeCab's model is immutable once built and its Tagger::parse(Lattice*) is thread-safe, so one
// model and one tagger serve every thread, each call with a lattice of its own; no lock is held
// while text is analysed.

#include "japanese/analyser.h"

#include <mecab.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "japanese/unidic_release.h"
#include "shell/unicode.h"

namespace japanese {

class MecabModel {
 public:
  MecabModel(MeCab::Model* model, MeCab::Tagger* tagger) : model_(model), tagger_(tagger) {}
  std::unique_ptr<MeCab::Lattice> lattice() const { return std::unique_ptr<MeCab::Lattice>(model_->createLattice()); }
  const MeCab::Tagger& tagger() const { return *tagger_; }

 private:
  std::unique_ptr<MeCab::Model> model_;  // declared first: the tagger goes before the model
  std::unique_ptr<MeCab::Tagger> tagger_;
};

namespace {

constexpr std::string_view kMarkerName = ".ready";

bool marker_present(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) && std::filesystem::exists(folder / kMarkerName, ec);
}

std::shared_ptr<const MecabModel> load_model(const std::filesystem::path& folder) {
  // Separate arguments keep a folder with blanks whole; "-r /dev/null" spares us a mecabrc.
  std::string dir = folder.string();
  std::string a0 = "mecab", a1 = "-r", a2 = "/dev/null", a3 = "-d";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), dir.data()};
  std::unique_ptr<MeCab::Model> model(MeCab::createModel(5, argv));
  const std::string address = fmt::format("file://{}", dir);
  if (!model) throw shell::Error(fmt::format("load UniDic from {}: {}", address, MeCab::getLastError()));
  std::unique_ptr<MeCab::Tagger> tagger(model->createTagger());
  if (!tagger) throw shell::Error(fmt::format("load UniDic from {}: {}", address, MeCab::getLastError()));
  return std::make_shared<const MecabModel>(model.release(), tagger.release());
}

// The columns read of the CWJ UniDic's features (its dicrc lists all 29): 0 pos1, 4 cType (the
// conjugation type), 6 lForm (the lexeme's reading, 語彙素読み), 7 lemma (語彙素), 10 orthBase (the
// word's dictionary form as written, 書字形基本形), 20 kana (the form as written, in kana:
// 仮名形出現形). Not pron (9, 発音形出現形): that is the sound, とーきょー and わ for は.
//
// A token's lemma is orthBase: the lexeme groups the spellings of a word under its most usual
// one, and 帰った, 撮った and 速かった are lexemes 返る, 取る and 早い, other words in a dictionary
// (撮る "to take a photo", not 取る "to take"). The lexeme serves where a dictionary has no
// orthBase column.
constexpr size_t kConjugation = 4;
constexpr size_t kLexemeReading = 6;
constexpr size_t kLemma = 7;
constexpr size_t kWrittenBase = 10;
constexpr size_t kSurfaceKana = 20;
constexpr size_t kFeaturesRead = kSurfaceKana + 1;

// A feature that is "*" or empty is UniDic's mark for "no value".
std::string_view feature_at(const std::vector<std::string_view>& features, size_t index) {
  if (index >= features.size()) return {};
  std::string_view value = features[index];
  if (value == "*") return {};
  return value;
}

std::string cut_at_dash(std::string_view lemma) { return std::string(lemma.substr(0, lemma.find('-'))); }

size_t char_count(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = shell::utf8_sequence_length(s, i);
    i += len ? len : 1;
    ++count;
  }
  return count;
}

bool has_alphanumeric(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (shell::is_alphanumeric(shell::next_code_point(s, i))) return true;
  }
  return false;
}

// Splits at most `limit` fields of a NUL-terminated CSV line into `fields` (cleared first),
// reading no further than the last of them: a caller that needs UniDic's first columns
// neither scans nor stores the rest.
void split_features_into(const char* csv, std::vector<std::string_view>& fields, size_t limit) {
  fields.clear();
  const char* p = csv;
  while (fields.size() < limit) {
    if (*p == '"') {
      // A quoted field runs to the quote that is followed by a comma or the end.
      const char* close = p + 1;
      while (*close && !(*close == '"' && (close[1] == ',' || close[1] == '\0'))) ++close;
      if (*close) {
        fields.emplace_back(p + 1, close - p - 1);
        p = close + 1;
        if (*p == '\0') break;
        ++p;  // the comma
        continue;
      }
    }
    const char* end = p;
    while (*end && *end != ',') ++end;
    fields.emplace_back(p, end - p);
    if (*end == '\0') break;
    p = end + 1;
  }
}

// Appends the tokens of a parsed line whose first byte sits at `offset` in the whole text, and
// when `words` is given, one word per token with what UniDic says of it beyond a token's fields
// (its token left empty): running text needs none of that, a word analysed alone does.
void append_tokens(const MeCab::Lattice& lattice, size_t offset, std::vector<std::string_view>& features,
                   std::vector<JaToken>& tokens, std::vector<JaWord>* words) {
  const size_t line_first = tokens.size();
  const char* base = lattice.sentence();
  for (const MeCab::Node* node = lattice.bos_node(); node; node = node->next) {
    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
    JaToken token;
    token.byte_start = offset + static_cast<uint64_t>(node->surface - base);
    token.byte_end = token.byte_start + node->length;
    token.surface.assign(node->surface, node->length);
    split_features_into(node->feature ? node->feature : "", features, kFeaturesRead);
    token.pos = std::string(feature_at(features, 0));
    // UniDic lists single marks, but reads a run of them it does not list ("%, --, ->) as an
    // unknown noun: that is punctuation, no word to click, look up or count.
    if (node->stat == MECAB_UNK_NODE && !has_alphanumeric(token.surface)) token.pos = "補助記号";
    if (const std::string_view written = feature_at(features, kWrittenBase); !written.empty()) {
      token.lemma = std::string(written);
    } else {
      const std::string_view lemma = feature_at(features, kLemma);
      token.lemma = cut_at_dash(lemma.empty() ? std::string_view(token.surface) : lemma);
    }
    token.reading = shell::katakana_to_hiragana(feature_at(features, kLexemeReading));
    token.surface_reading = shell::katakana_to_hiragana(feature_at(features, kSurfaceKana));

    // An auxiliary verb joins the verb or adjective before it; that token keeps its own lemma,
    // reading and part of speech, so a chain of auxiliaries all joins the same token. The
    // reading of the text grows with it: 食べ + た reads たべた.
    if (token.pos == "助動詞" && tokens.size() > line_first &&
        (tokens.back().pos == "動詞" || tokens.back().pos == "形容詞")) {
      tokens.back().surface += token.surface;
      tokens.back().surface_reading += token.surface_reading;
      tokens.back().byte_end = token.byte_end;
      continue;
    }
    if (words)
      words->push_back(
          {{}, std::string(feature_at(features, kConjugation)), cut_at_dash(feature_at(features, kLemma))});
    tokens.push_back(std::move(token));
  }
}

}  // namespace

std::vector<std::string_view> split_features(const char* csv) {
  std::vector<std::string_view> fields;
  split_features_into(csv, fields, std::numeric_limits<size_t>::max());
  return fields;
}

Analyser::Analyser() = default;
Analyser::~Analyser() = default;

void Analyser::set_dict_path(const std::filesystem::path& folder) {
  std::lock_guard lock(mu_);
  if (!dict_path_) dict_path_ = folder;
}

std::optional<std::filesystem::path> Analyser::dict_path() const {
  std::lock_guard lock(mu_);
  return dict_path_;
}

std::shared_ptr<const MecabModel> Analyser::model() const {
  std::lock_guard lock(mu_);
  return model_;
}

bool Analyser::ready() const { return model() != nullptr; }

std::shared_ptr<const MecabModel> Analyser::build(const std::filesystem::path& folder, bool deferred) const {
  if (!marker_present(folder)) {
    if (deferred) throw shell::Error("UniDic dictionary not installed yet");
    throw shell::Error(fmt::format(
        "UniDic dictionary not installed yet at {}; the frontend should call `download_unidic` before any JP "
        "tokenization.",
        folder.string()));
  }
  auto loaded = load_model(folder);  // no lock held: this reads the whole dictionary
  std::lock_guard lock(mu_);
  if (!model_) model_ = std::move(loaded);
  return model_;
}

void Analyser::init(const std::optional<std::filesystem::path>& fallback_dir) {
  if (ready()) return;
  if (!dict_path() && fallback_dir) set_dict_path(*fallback_dir);
  auto folder = dict_path();
  if (!folder) throw shell::Error("UniDic dict path not configured");
  build(*folder, /*deferred=*/false);
}

std::vector<JaToken> Analyser::tokenize(std::string_view text) const { return tokenize(text, nullptr); }

std::vector<JaWord> Analyser::tokenize_in_full(std::string_view text) const {
  std::vector<JaWord> words;
  std::vector<JaToken> tokens = tokenize(text, &words);
  for (size_t i = 0; i < tokens.size(); ++i) words[i].token = std::move(tokens[i]);
  return words;
}

std::shared_ptr<const MecabModel> Analyser::loaded_model() const {
  auto model = this->model();
  if (model) return model;
  auto folder = dict_path();
  if (!folder) throw shell::Error("UniDic dict path not configured; call set_dict_path at startup");
  model = build(*folder, /*deferred=*/true);
  if (!model) throw shell::Error("tokenizer set/get race");
  return model;
}

std::vector<JaToken> Analyser::tokenize(std::string_view text, std::vector<JaWord>* words) const {
  if (text.empty()) return {};
  auto model = loaded_model();

  // One lattice per line: a lattice holds every candidate of its text at once, so a whole book
  // in one would cost hundreds of megabytes. A line break is a blank to MeCab, which no token
  // spans, and an auxiliary verb never joins a verb across it.
  auto lattice = model->lattice();
  std::vector<JaToken> tokens;
  std::vector<std::string_view> features;
  for (size_t line_start = 0; line_start < text.size();) {
    size_t line_end = std::min(text.find('\n', line_start), text.size());
    if (line_end > line_start) {
      lattice->set_request_type(MECAB_ONE_BEST);
      lattice->set_sentence(text.data() + line_start, line_end - line_start);
      if (!model->tagger().parse(lattice.get())) throw shell::Error(fmt::format("tokenize: {}", lattice->what()));
      append_tokens(*lattice, line_start, features, tokens, words);
    }
    line_start = line_end + 1;
  }
  return tokens;
}

std::optional<JaToken> Analyser::as_one_word(std::string_view text) const {
  if (text.empty() || text.find('\n') != std::string_view::npos) return std::nullopt;
  auto model = loaded_model();
  auto lattice = model->lattice();
  lattice->set_request_type(MECAB_ONE_BEST);
  lattice->set_sentence(text.data(), text.size());
  // One token from the first byte to the last, of any features.
  lattice->set_feature_constraint(0, text.size(), "*");
  if (!model->tagger().parse(lattice.get())) throw shell::Error(fmt::format("tokenize: {}", lattice->what()));
  // MeCab makes up an unknown word for a span its dictionary lacks; that is no word of UniDic's.
  const MeCab::Node* node = lattice->bos_node()->next;
  if (!node || node->stat != MECAB_NOR_NODE || node->length != text.size()) return std::nullopt;
  std::vector<JaToken> tokens;
  std::vector<std::string_view> features;
  append_tokens(*lattice, 0, features, tokens, nullptr);
  if (tokens.size() != 1) return std::nullopt;
  return std::move(tokens.front());
}

Analyser& process_analyser() {
  static Analyser analyser;
  return analyser;
}

// ---------------------------------------------------------------------------------------------

std::filesystem::path unidic_dir(const shell::Paths& paths) {
  return paths.data_dir / "dictionaries" / std::string(unidic_release::kFolder);
}

bool is_unidic_installed(const shell::Paths& paths) { return marker_present(unidic_dir(paths)); }

void set_dict_path(const std::filesystem::path& folder) { process_analyser().set_dict_path(folder); }

void init_tokenizer(const shell::Paths& paths) { process_analyser().init(unidic_dir(paths)); }

bool tokenizer_ready() { return process_analyser().ready(); }

std::vector<JaToken> tokenize_ja(std::string_view text) { return process_analyser().tokenize(text); }

bool is_function_pos(std::string_view pos) {
  return pos == "補助記号" || pos == "助動詞" || pos == "助詞" || pos == "記号" || pos == "空白";
}

std::optional<JaWord> analyse_ja_word(std::string_view word) { return analyse_ja_word(process_analyser(), word); }

std::optional<std::string> lemmatize_ja_word(std::string_view word) {
  return lemmatize_ja_word(process_analyser(), word);
}

std::unordered_map<std::string, std::string> batch_lemmatize_ja(const std::vector<std::string>& words) {
  return batch_lemmatize_ja(process_analyser(), words);
}

std::optional<JaToken> ja_whole_word(std::string_view text) { return process_analyser().as_one_word(text); }

std::vector<std::vector<JaToken>> batch_tokenize_ja(const std::vector<std::string>& texts) {
  return batch_tokenize_ja(process_analyser(), texts);
}

void for_each_tokenized(const std::vector<std::string>& texts,
                        const std::function<void(const std::vector<JaToken>&)>& visit) {
  for_each_tokenized(process_analyser(), texts, visit);
}

namespace {

// The longest content word (the later one on a tie; the first when all are function words).
std::optional<JaWord> longest_content_word(std::vector<JaWord> words) {
  if (words.empty()) return std::nullopt;
  JaWord* chosen = nullptr;
  size_t longest = 0;
  for (JaWord& w : words) {
    if (is_function_pos(w.token.pos)) continue;
    size_t length = char_count(w.token.surface);
    if (!chosen || length >= longest) {
      chosen = &w;
      longest = length;
    }
  }
  if (!chosen) chosen = &words.front();
  return std::move(*chosen);
}

}  // namespace

std::optional<JaWord> analyse_ja_word(const Analyser& analyser, std::string_view word) {
  return longest_content_word(analyser.tokenize_in_full(word));
}

std::optional<std::string> lemmatize_ja_word(const Analyser& analyser, std::string_view word) {
  std::vector<JaWord> words = analyser.tokenize_in_full(word);
  // Alone, UniDic cuts some words it reads whole in running text (関する as 関|する, 一時 as 一|時);
  // when it has the whole text as one word, that word is the one meant. A text read as one token
  // keeps it: a verb with its auxiliaries (された) is no homograph of a noun.
  if (words.size() > 1) {
    if (auto whole = analyser.as_one_word(word)) return std::move(whole->lemma);
  }
  auto chosen = longest_content_word(std::move(words));
  if (!chosen) return std::nullopt;
  return std::move(chosen->token.lemma);
}

std::unordered_map<std::string, std::string> batch_lemmatize_ja(const Analyser& analyser,
                                                                const std::vector<std::string>& words) {
  std::unordered_map<std::string, std::string> lemmas;
  for (const std::string& word : words) {
    std::optional<std::string> lemma;
    try {
      lemma = lemmatize_ja_word(analyser, word);
    } catch (const shell::Error&) {
      continue;
    }
    if (!lemma || *lemma == word) continue;
    lemmas[word] = std::move(*lemma);
  }
  return lemmas;
}

std::vector<std::vector<JaToken>> batch_tokenize_ja(const Analyser& analyser, const std::vector<std::string>& texts) {
  std::vector<std::vector<JaToken>> out;
  out.reserve(texts.size());
  for_each_tokenized(analyser, texts, [&](const std::vector<JaToken>& tokens) { out.push_back(tokens); });
  return out;
}

void for_each_tokenized(const Analyser& analyser, const std::vector<std::string>& texts,
                        const std::function<void(const std::vector<JaToken>&)>& visit) {
  for (const std::string& text : texts) {
    std::vector<JaToken> tokens;
    try {
      tokens = analyser.tokenize(text);
    } catch (const shell::Error&) {
      tokens.clear();
    }
    visit(tokens);
  }
}

}  // namespace japanese
