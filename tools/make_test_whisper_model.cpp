// Writes a tiny multilingual whisper.cpp model with random weights, for tests and benchmarks.
//
//   make_test_whisper_model [--speaking] OUT.bin [seed]
//
// The decoder has the shape the file's name implies ("ggml-large-v3-turbo.bin": 4 layers of 20
// heads), because recognition refuses a model whose decoder does not fit its name's alignment
// heads; a name without a preset gets the small default shape below.
//
// The file is in the legacy ggml format the pinned loader reads: magic, eleven hyperparameters,
// an 80 x 201 mel filter bank (a real Slaney-scale one, so the spectrogram is meaningful), a
// vocabulary, then every tensor under the loader's names and shapes. Its output is meaningless
// text, but it exercises loading, inference, timestamps, DTW token timing, progress and abort.
//
// Default shape: n_vocab 51865 (multilingual, so language and timestamp tokens exist), state 96,
// 6 heads, 2 encoder layers, 5 decoder layers, f16 weights. Fewer than 3 decoder layers makes the
// library treat the model as a distilled one without timestamps; DTW in the top-most mode with
// 5 layers (what an unknown model name gets) needs 5 decoder layers, and the "tiny" preset's
// heads need 4 layers of 6 heads; f32 weights trip an f16-only assertion in the convolution.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t kVocab = 51865;
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kAudioLayers = 2;
constexpr int32_t kTextCtx = 448;
constexpr int32_t kMels = 80;
constexpr int32_t kFtypeF16 = 1;
constexpr int32_t kFft = 201;              // n_fft / 2 + 1 bins of a 400-point FFT
constexpr int32_t kWrittenTokens = 50257;  // ids 0..50256; the loader names the special ones

// Heads and decoder layers; the state width keeps a head at least 8 wide and stays 96 for the
// default, so the default model is the same file as before names had shapes.
struct Shape {
  int32_t heads = 6;
  int32_t text_layers = 5;
  int32_t full_state = 0;    // the published model's width; 0 where none is known
  int32_t audio_layers = 0;  // the published model's encoder depth
  int32_t state() const { return std::max(96, heads * 8); }
};

// The decoder shapes of the published models, by the name in "ggml-{name}.bin".
Shape shape_for(const std::string& path) {
  std::string file = path.substr(path.find_last_of('/') + 1);
  if (!file.starts_with("ggml-") || !file.ends_with(".bin")) return {};
  std::string name = file.substr(5, file.size() - 9);
  struct Known {
    const char* name;
    Shape shape;
  };
  static const Known kKnown[] = {
      {"tiny", {6, 4, 384, 4}},          {"tiny-en", {6, 4, 384, 4}},
      {"tiny.en", {6, 4, 384, 4}},       {"base", {8, 6, 512, 6}},
      {"base-en", {8, 6, 512, 6}},       {"base.en", {8, 6, 512, 6}},
      {"small", {12, 12, 768, 12}},      {"small-en", {12, 12, 768, 12}},
      {"small.en", {12, 12, 768, 12}},   {"medium", {16, 24, 1024, 24}},
      {"medium-en", {16, 24, 1024, 24}}, {"medium.en", {16, 24, 1024, 24}},
      {"large-v1", {20, 32, 1280, 32}},  {"large-v2", {20, 32, 1280, 32}},
      {"large-v3", {20, 32, 1280, 32}},  {"large-v3-turbo", {20, 4, 1280, 32}},
      {"turbo", {20, 4, 1280, 32}},
  };
  for (const Known& k : kKnown)
    if (name == k.name) return k.shape;
  return {};
}

uint16_t to_f16(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  uint32_t sign = (x >> 16) & 0x8000;
  int32_t exp = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
  uint32_t mant = x & 0x7FFFFF;
  if (exp <= 0) return static_cast<uint16_t>(sign);  // tiny values flush to zero
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7C00);
  uint32_t half = sign | (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  if (mant & 0x1000) ++half;  // round half up
  return static_cast<uint16_t>(half);
}

double hz_to_mel(double hz) {
  const double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
  const double logstep = std::log(6.4) / 27.0;
  return hz < min_log_hz ? hz / f_sp : min_log_mel + std::log(hz / min_log_hz) / logstep;
}

double mel_to_hz(double mel) {
  const double f_sp = 200.0 / 3, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
  const double logstep = std::log(6.4) / 27.0;
  return mel < min_log_mel ? mel * f_sp : min_log_hz * std::exp(logstep * (mel - min_log_mel));
}

// Slaney-normalised triangular filters over 0..8 kHz, as the published models carry.
std::vector<float> mel_filters() {
  const double sample_rate = 16000, n_fft = 400;
  std::vector<double> points(kMels + 2);
  double lo = hz_to_mel(0), hi = hz_to_mel(sample_rate / 2);
  for (int i = 0; i < kMels + 2; ++i) points[i] = mel_to_hz(lo + (hi - lo) * i / (kMels + 1));
  std::vector<float> filters(kMels * kFft, 0.0f);
  for (int m = 0; m < kMels; ++m) {
    double norm = 2.0 / (points[m + 2] - points[m]);
    for (int k = 0; k < kFft; ++k) {
      double f = k * sample_rate / n_fft;
      double lower = (f - points[m]) / (points[m + 1] - points[m]);
      double upper = (points[m + 2] - f) / (points[m + 2] - points[m + 1]);
      double w = std::max(0.0, std::min(lower, upper));
      filters[m * kFft + k] = static_cast<float>(w * norm);
    }
  }
  return filters;
}

// Token pieces: syllables with and without a leading blank, plus the punctuation and the lone
// blank that the library looks up by text.
std::string token_text(int id) {
  switch (id) {
    case 0:
      return "!";
    case 11:
      return ",";
    case 13:
      return ".";
    case 30:
      return "?";
    case 220:
      return " ";
  }
  static const char* consonants = "bdfgklmnprstvz";
  static const char* vowels = "aeiou";
  auto syllable = [](int n) { return std::string(1, consonants[n % 14]) + vowels[(n / 14) % 5]; };
  std::string piece = syllable(id % 70) + syllable((id / 70) % 70);
  if (id >= 4900) piece += syllable(id / 4900);
  if (id % 2 == 0) piece.insert(piece.begin(), ' ');
  if (id % 17 == 0) piece += '.';
  return piece;
}

class Writer {
 public:
  Writer(const std::string& path, uint32_t seed) : out_(path, std::ios::binary), rng_(seed) {}
  bool ok() const { return static_cast<bool>(out_); }

  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  enum class Fill { Random, Ones, Zeros };

  // One tensor: dims in ggml order (ne0 first), f16 or f32 data; `values`, when given, holds every
  // element in that order instead of the fill.
  void tensor(const std::string& name, const std::vector<int32_t>& ne, bool f16, Fill fill,
              const std::vector<float>* values = nullptr) {
    i32(static_cast<int32_t>(ne.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(f16 ? 1 : 0);
    int64_t count = 1;
    for (int32_t n : ne) {
      i32(n);
      count *= n;
    }
    bytes(name);
    normal_.reset();  // each tensor draws afresh, as the files written before always did
    for (int64_t i = 0; i < count; ++i) {
      float v = values ? (*values)[i] : fill == Fill::Ones ? 1.0f : fill == Fill::Zeros ? 0.0f : random();
      if (f16) {
        uint16_t h = to_f16(v);
        out_.write(reinterpret_cast<const char*>(&h), 2);
      } else {
        f32(v);
      }
    }
  }

  std::vector<float> random_values(int64_t count) {
    std::vector<float> values(count);
    normal_.reset();
    for (float& v : values) v = random();
    return values;
  }

 private:
  float random() { return normal_(rng_); }

  std::ofstream out_;
  std::mt19937 rng_;
  std::normal_distribution<float> normal_{0.0f, 0.05f};
};

// What a block writes into the residual stream: random noise, or (silent) nothing, through zero
// output projections that cost as much to compute. Given feed-forward weights replace the drawn or
// zero ones.
struct BlockOutput {
  bool silent = false;
  const std::vector<float>* mlp_in = nullptr;  // mlp.0.weight
  const std::vector<float>* mlp_in_bias = nullptr;
  const std::vector<float>* mlp_out = nullptr;  // mlp.2.weight
};

void write_block(Writer& w, const std::string& prefix, bool cross, int32_t s, const BlockOutput& output = {}) {
  using F = Writer::Fill;
  auto name = [&](const char* part) { return prefix + part; };
  const F out = output.silent ? F::Zeros : F::Random;
  w.tensor(name("mlp_ln.weight"), {s}, false, F::Ones);
  w.tensor(name("mlp_ln.bias"), {s}, false, F::Zeros);
  w.tensor(name("mlp.0.weight"), {s, 4 * s}, true, F::Random, output.mlp_in);
  w.tensor(name("mlp.0.bias"), {4 * s}, false, F::Zeros, output.mlp_in_bias);
  w.tensor(name("mlp.2.weight"), {4 * s, s}, true, out, output.mlp_out);
  w.tensor(name("mlp.2.bias"), {s}, false, F::Zeros);
  w.tensor(name("attn_ln.weight"), {s}, false, F::Ones);
  w.tensor(name("attn_ln.bias"), {s}, false, F::Zeros);
  w.tensor(name("attn.query.weight"), {s, s}, true, F::Random);
  w.tensor(name("attn.query.bias"), {s}, false, F::Zeros);
  w.tensor(name("attn.key.weight"), {s, s}, true, F::Random);
  w.tensor(name("attn.value.weight"), {s, s}, true, F::Random);
  w.tensor(name("attn.value.bias"), {s}, false, F::Zeros);
  w.tensor(name("attn.out.weight"), {s, s}, true, out);
  w.tensor(name("attn.out.bias"), {s}, false, F::Zeros);
  if (!cross) return;
  w.tensor(name("cross_attn_ln.weight"), {s}, false, F::Ones);
  w.tensor(name("cross_attn_ln.bias"), {s}, false, F::Zeros);
  w.tensor(name("cross_attn.query.weight"), {s, s}, true, F::Random);
  w.tensor(name("cross_attn.query.bias"), {s}, false, F::Zeros);
  w.tensor(name("cross_attn.key.weight"), {s, s}, true, F::Random);
  w.tensor(name("cross_attn.value.weight"), {s, s}, true, F::Random);
  w.tensor(name("cross_attn.value.bias"), {s}, false, F::Zeros);
  w.tensor(name("cross_attn.out.weight"), {s, s}, true, out);
  w.tensor(name("cross_attn.out.bias"), {s}, false, F::Zeros);
}

// The speaking model's script: each token is followed by the next one. After the task token come
// ten sentences of four two-piece words, each between a start and an end timestamp (3k s and
// 3k + 2.6 s), then the end of text. Every token occurs once, so a token alone says what follows.
std::vector<int32_t> window_script() {
  constexpr int32_t kEndOfText = 50257, kTranscribe = 50359, kFirstTimestamp = 50364;  // multilingual ids
  constexpr int32_t kSentences = 10, kPieces = 8, kFirstPiece = 2000, kStepsPerSentence = 150, kSpokenSteps = 130;
  std::vector<int32_t> script{kTranscribe};
  for (int32_t k = 0; k < kSentences; ++k) {
    script.push_back(kFirstTimestamp + kStepsPerSentence * k);
    for (int32_t m = 0; m < kPieces; ++m) script.push_back(kFirstPiece + kPieces * 2 * k + m);
    script.push_back(kFirstTimestamp + kStepsPerSentence * k + kSpokenSteps);
  }
  script.push_back(kEndOfText);
  return script;
}

// The speaking decoder's first feed-forward layer (see --speaking above). Hidden unit j recognises
// script token j by its embedding's direction, and writes script token j + 1's embedding into the
// residual stream eight times over; every other layer is silent, so the final layer norm sees the
// successor and the tied output projection picks it by a wide margin. The script's embeddings are
// doubled so that margin is about 30 logits.
struct ScriptedLayer {
  std::vector<float> in, in_bias, out;
};

ScriptedLayer scripted_layer(std::vector<float>& embedding, int32_t s) {
  constexpr float kGain = 16.0f;  // a recognised unit reaches kGain / 2, others stay below zero
  const std::vector<int32_t> script = window_script();
  auto row = [&](int32_t token) { return embedding.data() + static_cast<int64_t>(token) * s; };
  for (int32_t token : script)
    for (int32_t k = 0; k < s; ++k) row(token)[k] *= 2.0f;
  ScriptedLayer layer{std::vector<float>(static_cast<size_t>(4) * s * s, 0.0f),
                      std::vector<float>(static_cast<size_t>(4) * s, 0.0f),
                      std::vector<float>(static_cast<size_t>(4) * s * s, 0.0f)};
  for (size_t j = 0; j + 1 < script.size(); ++j) {
    const float* from = row(script[j]);
    const float* to = row(script[j + 1]);
    double norm = 0;
    for (int32_t k = 0; k < s; ++k) norm += double(from[k]) * from[k];
    // The layer norm before this layer scales its input to a length of about sqrt(s).
    const float scale = kGain / static_cast<float>(std::sqrt(norm * s));
    for (int32_t k = 0; k < s; ++k) layer.in[j * s + k] = from[k] * scale;
    layer.in_bias[j] = -kGain / 2;
    for (int32_t k = 0; k < s; ++k) layer.out[j + static_cast<size_t>(4) * s * k] = to[k];
  }
  return layer;
}

}  // namespace

int main(int argc, char** argv) {
  const bool speaking = argc > 1 && std::string(argv[1]) == "--speaking";
  if (speaking) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--speaking] OUT.bin [seed]\n", argv[0]);
    return 2;
  }
  uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2])) : 20260607u;
  std::string out_path = argv[1];
  std::string side = out_path + ".part";
  const Shape shape = shape_for(out_path);
  if (speaking && shape.full_state == 0) {
    std::fprintf(stderr, "--speaking needs a published model's name, such as ggml-tiny.bin\n");
    return 2;
  }
  const int32_t state = speaking ? shape.full_state : shape.state();
  const int32_t audio_layers = speaking ? shape.audio_layers : kAudioLayers;
  {
    Writer w(side, seed);
    using F = Writer::Fill;
    w.i32(0x67676d6c);  // "ggml"
    for (int32_t v : {kVocab, kAudioCtx, state, shape.heads, audio_layers, kTextCtx, state, shape.heads,
                      shape.text_layers, kMels, kFtypeF16})
      w.i32(v);
    w.i32(kMels);
    w.i32(kFft);
    for (float f : mel_filters()) w.f32(f);
    w.i32(kWrittenTokens);
    for (int id = 0; id < kWrittenTokens; ++id) {
      std::string piece = token_text(id);
      w.i32(static_cast<int32_t>(piece.size()));
      w.bytes(piece);
    }

    w.tensor("encoder.positional_embedding", {state, kAudioCtx}, false, F::Random);
    w.tensor("encoder.conv1.weight", {3, kMels, state}, true, F::Random);
    w.tensor("encoder.conv1.bias", {1, state}, false, F::Zeros);
    w.tensor("encoder.conv2.weight", {3, state, state}, true, F::Random);
    w.tensor("encoder.conv2.bias", {1, state}, false, F::Zeros);
    w.tensor("encoder.ln_post.weight", {state}, false, F::Ones);
    w.tensor("encoder.ln_post.bias", {state}, false, F::Zeros);
    for (int i = 0; i < audio_layers; ++i) write_block(w, "encoder.blocks." + std::to_string(i) + ".", false, state);
    // In the speaking model positions add nothing, so what follows a token never depends on where
    // it stands.
    w.tensor("decoder.positional_embedding", {state, kTextCtx}, false, speaking ? F::Zeros : F::Random);
    std::vector<float> embedding;
    ScriptedLayer layer;
    if (speaking) {
      embedding = w.random_values(static_cast<int64_t>(state) * kVocab);
      layer = scripted_layer(embedding, state);
    }
    w.tensor("decoder.token_embedding.weight", {state, kVocab}, true, F::Random, speaking ? &embedding : nullptr);
    w.tensor("decoder.ln.weight", {state}, false, F::Ones);
    w.tensor("decoder.ln.bias", {state}, false, F::Zeros);
    for (int i = 0; i < shape.text_layers; ++i) {
      BlockOutput output{.silent = speaking};
      if (speaking && i == 0) {
        output.mlp_in = &layer.in;
        output.mlp_in_bias = &layer.in_bias;
        output.mlp_out = &layer.out;
      }
      write_block(w, "decoder.blocks." + std::to_string(i) + ".", true, state, output);
    }
    if (!w.ok()) {
      std::fprintf(stderr, "write %s failed\n", side.c_str());
      return 1;
    }
  }
  if (std::rename(side.c_str(), out_path.c_str()) != 0) {
    std::perror("rename");
    return 1;
  }
  return 0;
}
