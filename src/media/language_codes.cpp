// whisper.cpp's language ids as the app's language codes.

#include <array>
#include <string_view>

#include "media/recognition.h"

namespace media {

namespace {

// whisper.cpp's language table, ids 1 to 98 (id 0 is English).
constexpr std::array<std::string_view, 99> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};

}  // namespace

std::string whisper_lang_code(int id) {
  // The app's language tables have no Cantonese (id 99, "yue"): Chinese is the closest it has.
  if (id == 99) return "zh";
  if (id < 1 || id > 98) return "en";
  return std::string(kLanguages[static_cast<size_t>(id)]);
}

}  // namespace media
