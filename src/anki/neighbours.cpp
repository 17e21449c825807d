/*
 * Answers given when no dictionary or speech service is installed: tokenizing and speech throw
 * shell::Error, a pitch lookup finds no entry, and lemmatizing merely lower-cases the word, or
 * returns it unchanged for "ja".
 */
#include "anki/anki.h"

#include "shell/unicode.h"

namespace anki {

std::vector<JaToken> NoJapanese::tokenize_ja(std::string_view) const {
  throw shell::Error("UniDic dictionary not installed yet");
}

std::optional<PitchEntry> NoJapanese::pitch_accent_lookup(std::string_view, std::string_view) const {
  return std::nullopt;
}

std::string NoSpeech::google_tts(std::string_view, std::string_view) const {
  throw shell::Error("TTS network error: no speech service is installed");
}

std::string NoLemmas::lemmatize(std::string_view word, std::string_view lang) const {
  if (lang == "ja") return std::string(word);
  return shell::lower_case(word);
}

}  // namespace anki
