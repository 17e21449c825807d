-- Derived index shipped to the phone: the lemma of every inflected word form in the library.
-- Only forms that differ from their lemma are stored; a reader missing a row uses the form itself.
CREATE TABLE IF NOT EXISTS content_lemmas (
    surface     TEXT NOT NULL,
    source_lang TEXT NOT NULL,
    lemma       TEXT NOT NULL,
    PRIMARY KEY (surface, source_lang)
) WITHOUT ROWID;
