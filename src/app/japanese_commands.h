#pragma once
// The Japanese language support's commands, and the adapter that hands its services to the
// vocabulary store (the one place that knows both sides).

#include <memory>

#include "anki/anki.h"
#include "japanese/japanese.h"
#include "vocab/vocab.h"

namespace app {

// The vocabulary's view of the lemma registry and the analyser.
std::shared_ptr<vocab::LanguageSupport> japanese_language_support(std::shared_ptr<japanese::LemmaState> lemmas);

// The Anki cards' view of the analyser (marking the word) and the pitch map (the drawing).
std::shared_ptr<const anki::Japanese> anki_japanese();

// The UniDic source: the pinned release, or with test hooks on, a digest from
// TAVESH_TEST_UNIDIC_SHA256 so end-to-end runs can serve their own archive.
japanese::UnidicSource unidic_source(const shell::Paths& paths, bool test_hooks);

}  // namespace app
