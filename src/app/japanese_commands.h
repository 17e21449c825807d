#pragma once
// The Japanese language support's commands, and the adapters that hand its services to the
// vocabulary store and the transcription pipeline (the one place that knows both sides).

#include <memory>

#include "anki/anki.h"
#include "japanese/japanese.h"
#include "media/media.h"
#include "vocab/vocab.h"

namespace app {

// The vocabulary's view of the lemma registry and the analyser.
std::shared_ptr<vocab::LanguageSupport> japanese_language_support(std::shared_ptr<japanese::LemmaState> lemmas);

// The Anki cards' view of the analyser (marking the word) and the pitch map (the drawing).
std::shared_ptr<const anki::Japanese> anki_japanese();

// The transcription pipeline's Japanese tokens: surface and reading of each analyser token.
std::vector<media::Integrations::JaToken> media_japanese_tokens(std::string_view text);

// The UniDic source: the pinned release, or with test hooks on, a digest from
// TAVESH_TEST_UNIDIC_SHA256 so end-to-end runs can serve their own archive.
japanese::UnidicSource unidic_source(bool test_hooks);

}  // namespace app
