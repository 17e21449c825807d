#include "anki/anki.h"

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

}  // namespace anki
