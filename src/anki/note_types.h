#pragma once
// Internal to src/anki: the five note types an export writes (fields, templates, styling) and
// which one a vocabulary export takes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "anki/anki.h"

namespace anki {

enum class AnkiNoteType : uint8_t { VocabContext = 0, JPVocab = 1, PhraseContext = 2, VocabWord = 3, JPVocabWord = 4 };

// The note type of a vocabulary export or preview: Japanese (primary subtag "ja", any ASCII
// case) or not, word-first or sentence-first. Never PhraseContext.
AnkiNoteType pick_variant(std::string_view source_lang, VocabCardLayout layout);

std::string_view note_type_variant_name(AnkiNoteType type);  // "VocabContext", ...
std::string_view note_type_key(AnkiNoteType type);           // "tavesh-vocab-model-v3", ...
std::string_view note_type_name(AnkiNoteType type);          // "Tavesh Vocab", ...
std::vector<std::string> note_type_field_names(AnkiNoteType type);
std::pair<std::string_view, std::string_view> note_type_templates(AnkiNoteType type);  // front, back
std::string_view note_type_css(AnkiNoteType type);
// The model object stored in a collection, as compact JSON with keys in ascending order.
std::string build_models_json(AnkiNoteType type, int64_t model_id, int64_t mod);

}  // namespace anki
