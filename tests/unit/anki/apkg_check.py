#!/usr/bin/env python3
"""Opens Anki packages the way Anki's importer reads them and prints "OK" or the first difference.

Usage: apkg_check.py PACKAGE...    (exit 0 when every package passes)
       apkg_check.py --self-test   (the id hash against its known values)

Written from the package format itself, independently of the program that writes the packages:
its own SipHash-1-3, its own table of note types, its own rule for ids taken by an earlier note.
Python standard library only.
"""

import hashlib
import html
import json
import os
import re
import sqlite3
import sys
import tempfile
import zipfile

MASK64 = (1 << 64) - 1


def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK64


def siphash(data, k0=0, k1=0, c_rounds=1, d_rounds=3):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rounds(n):
        nonlocal v0, v1, v2, v3
        for _ in range(n):
            v0 = (v0 + v1) & MASK64
            v1 = _rotl(v1, 13) ^ v0
            v0 = _rotl(v0, 32)
            v2 = (v2 + v3) & MASK64
            v3 = _rotl(v3, 16) ^ v2
            v0 = (v0 + v3) & MASK64
            v3 = _rotl(v3, 21) ^ v0
            v2 = (v2 + v1) & MASK64
            v1 = _rotl(v1, 17) ^ v2
            v2 = _rotl(v2, 32)

    tail = len(data) % 8
    for i in range(0, len(data) - tail, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v3 ^= m
        rounds(c_rounds)
        v0 ^= m
    b = ((len(data) & 0xFF) << 56) | int.from_bytes(data[len(data) - tail:], "little")
    v3 ^= b
    rounds(c_rounds)
    v0 ^= b
    v2 ^= 0xFF
    rounds(d_rounds)
    return v0 ^ v1 ^ v2 ^ v3


def stable_id_hash(text):
    return (siphash(text.encode("utf-8") + b"\xff") & 0x3FFFFFFF) + 1


def field_checksum(text):
    return int(hashlib.sha1(text.encode("utf-8")).hexdigest()[:8], 16)


COMMON = "common"
JAPANESE = "japanese"
VOCAB_FIELDS = ["UID", "Word", "ContextHtml", "Definition", "Phonetic", "SentenceAudio", "Sources", "Audio"]
JP_FIELDS = ["UID", "Expression", "ExpressionReading", "Reading", "Glossary", "PartOfSpeech", "Sentence",
             "SentenceTranslation", "SentenceAudio", "PitchAccentSVG", "Picture", "FrequencyRank"]
PHRASE_FIELDS = ["UID", "Phrase", "Translation", "Source", "SentenceAudio"]

# key: (name, guid letter, guid prefix, fields, (front bytes, back bytes), required ords, stylesheet)
NOTE_TYPES = {
    "tavesh-vocab-model-v3": ("Tavesh Vocab", "V", "v:", VOCAB_FIELDS, (153, 440), [1, 2], COMMON),
    "tavesh-jp-vocab-v1": ("Tavesh JP Vocab", "J", "jv:", JP_FIELDS, (250, 672), [1, 6], JAPANESE),
    "tavesh-phrase-model-v2": ("Tavesh Phrases", "P", "p:", PHRASE_FIELDS, (192, 82), [1], COMMON),
    "tavesh-vocab-word-v1": ("Tavesh Vocab (Word-first)", "W", "vw:", VOCAB_FIELDS, (176, 343), [1], COMMON),
    "tavesh-jp-vocab-word-v1": ("Tavesh JP Vocab (Word-first)", "Y", "jvw:", JP_FIELDS, (145, 696), [1], JAPANESE),
}

# Selectors each stylesheet must style.
CSS_SELECTORS = {
    COMMON: [".card", ".vocab-context b", ".nightMode .vocab-context b"],
    JAPANESE: [".card", '[lang="ja"]', ".jp-sentence b", ".jp-head ruby rt", ".jp-pos", ".jp-pitch svg",
               ".jp-reading", ".jp-glossary i", ".nightMode .card, .nightMode.card", ".nightMode .jp-pitch svg"],
}

CREATE_TABLES = [
    "CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null, "
    "ver integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null, "
    "models text not null, decks text not null, dconf text not null, tags text not null)",
    "CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null, "
    "usn integer not null, tags text not null, flds text not null, sfld text not null, csum integer not null, "
    "flags integer not null, data text not null)",
    "CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null, "
    "mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not "
    "null, ivl integer not null, factor integer not null, reps integer not null, lapses integer not null, left "
    "integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null)",
    "CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ease integer not "
    "null, ivl integer not null, lastIvl integer not null, factor integer not null, time integer not null, type "
    "integer not null)",
    "CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null)",
]

CONF = ('{"activeDecks":[1],"curDeck":1,"newSpread":0,"collapseTime":1200,"timeLim":0,"estTimes":true,'
        '"dueCounts":true,"curModel":null,"nextPos":1,"sortType":"noteFld","sortBackwards":false,"addToCur":true,'
        '"dayLearnFirst":false}')
DCONF = ('{"1":{"id":1,"name":"Default","new":{"delays":[1,10],"ints":[1,4,7],"initialFactor":2500,'
         '"separate":true,"order":1,"perDay":20},"lapse":{"delays":[10],"mult":0,"minInt":1,"leechFails":8,'
         '"leechAction":0},"rev":{"perDay":100,"ease4":1.3,"fuzz":0.05,"minSpace":1,"ivlFct":1,"maxIvl":36500,'
         '"bury":true},"maxTaken":60,"timer":0,"autoplay":true,"replayq":true,"mod":0,"usn":0}}')

DECK_KEYS = ["collapsed", "conf", "desc", "dyn", "extendNew", "extendRev", "id", "lrnToday", "mod", "name",
             "newToday", "revToday", "timeToday", "usn"]
MODEL_KEYS = ["css", "did", "flds", "id", "latexPost", "latexPre", "latexsvg", "mod", "name", "req", "sortf",
              "tmpls", "type", "usn"]


class Mismatch(Exception):
    pass


def expect(cond, text):
    if not cond:
        raise Mismatch(text)


def ordered_pairs(pairs):
    keys = [k for k, _ in pairs]
    expect([k.encode() for k in keys] == sorted(k.encode() for k in keys), f"keys not in ascending order: {keys}")
    return dict(pairs)


def self_test():
    known = {"abc": 156902686, "Default": 531680126}
    for text, value in known.items():
        expect(stable_id_hash(text) == value, f"stable_id_hash({text!r}) = {stable_id_hash(text)}")
    expect(stable_id_hash("n:abc") + 1700000000000 == 1700356278742, "note id of 'abc'")
    expect("V%d" % stable_id_hash("v:abc") == "V966715165", "guid of 'abc'")
    model_ids = [stable_id_hash(k) for k in NOTE_TYPES]
    expect(model_ids == [554720255, 1047119097, 977051200, 183613215, 743690901], f"model ids {model_ids}")
    expect(field_checksum("abc") == 2845392438 and field_checksum("") == 3661210606, "field checksum")


def claim(used, value):
    while value in used:
        value += 1
    used.add(value)
    return value


def check_package(path):
    with zipfile.ZipFile(path) as zf:
        infos = zf.infolist()
        names = [i.filename for i in infos]
        expect(names and names[0] == "collection.anki21" and names[-1] == "media", f"entries {names}")
        expect(names[1:-1] == [str(i) for i in range(len(names) - 2)], f"media entries {names}")
        for info in infos:
            expect(info.compress_type == zipfile.ZIP_STORED, f"{info.filename} is not stored")
        expect(zf.testzip() is None, "a CRC does not match")
        media_raw = zf.read("media")
        media_map = json.loads(media_raw)
        if len(names) == 2:
            expect(media_raw == b"{}", f"media map of an empty package: {media_raw!r}")
        expect(sorted(media_map, key=int) == [str(i) for i in range(len(names) - 2)], f"media keys {media_map}")
        with tempfile.TemporaryDirectory() as folder:
            collection = os.path.join(folder, "collection.anki21")
            with open(collection, "wb") as out:
                out.write(zf.read("collection.anki21"))
            check_collection(collection, set(media_map.values()))


def check_collection(file, media_names):
    db = sqlite3.connect(file)
    try:
        expect(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity check")
        tables = [r[0] for r in db.execute("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid")]
        expect(tables == CREATE_TABLES, f"tables {tables}")
        expect(db.execute("SELECT count(*) FROM sqlite_master WHERE type = 'index'").fetchone()[0] == 0, "an index")
        expect(db.execute("PRAGMA journal_mode").fetchone()[0] != "wal", "the collection is in WAL mode")

        cols = db.execute("SELECT id, crt, mod, scm, ver, dty, usn, ls, conf, models, decks, dconf, tags FROM col")
        rows = cols.fetchall()
        expect(len(rows) == 1, f"{len(rows)} col rows")
        cid, crt, mod, scm, ver, dty, usn, ls, conf, models_text, decks_text, dconf, tags = rows[0]
        expect((cid, ver, dty, usn, ls, tags) == (1, 11, 0, 0, 0, "{}"), "col constants")
        expect(crt == mod == scm, "col times differ")
        expect(conf == CONF and len(conf) == 219, "conf text")
        expect(dconf == DCONF and len(dconf) == 371, "dconf text")

        models = json.loads(models_text, object_pairs_hook=ordered_pairs)
        expect(len(models) == 1, f"{len(models)} models")
        model_key, model = next(iter(models.items()))
        by_id = {stable_id_hash(k): k for k in NOTE_TYPES}
        expect(int(model_key) in by_id, f"model id {model_key} is no note type's")
        type_key = by_id[int(model_key)]
        name, letter, prefix, fields, lengths, required, sheet = NOTE_TYPES[type_key]
        expect(list(model) == MODEL_KEYS, f"model keys {list(model)}")
        expect(model["id"] == int(model_key) and model["name"] == name, "model id or name")
        expect(model["mod"] == mod, "model mod")
        expect((model["did"], model["sortf"], model["type"], model["usn"], model["latexsvg"]) ==
               (None, 0, 0, -1, False), "model constants")
        expect(model["latexPost"] == "\\end{document}" and len(model["latexPre"].encode()) == 178, "latex")
        expect([f["name"] for f in model["flds"]] == fields, f"fields {[f['name'] for f in model['flds']]}")
        for ord_, f in enumerate(model["flds"]):
            expect(f == {"collapsed": False, "description": "", "excludeFromSearch": False, "font": "Arial",
                         "name": fields[ord_], "ord": ord_, "plainText": False, "rtl": False, "size": 20,
                         "sticky": False}, f"field object {f}")
        expect(model["req"] == [[0, "any", required]], f"req {model['req']}")
        expect(len(model["tmpls"]) == 1, "templates")
        t = model["tmpls"][0]
        expect((t["name"], t["ord"], t["bqfmt"], t["bafmt"], t["bfont"], t["did"], t["bsize"]) ==
               ("Card", 0, "", "", "", None, 0), "template constants")
        expect((len(t["qfmt"].encode()), len(t["afmt"].encode())) == lengths, "template lengths")
        for selector in CSS_SELECTORS[sheet]:
            expect(selector + " {" in model["css"], f"stylesheet lacks {selector}")

        decks = json.loads(decks_text, object_pairs_hook=ordered_pairs)
        expect(len(decks) == 2 and "1" in decks, f"decks {list(decks)}")
        for key, deck in decks.items():
            expect(list(deck) == DECK_KEYS, f"deck keys {list(deck)}")
            expect(str(deck["id"]) == key and deck["mod"] == mod, "deck id or mod")
        expect(decks["1"]["name"] == "Default", "default deck")
        deck_key = next(k for k in decks if k != "1")
        expect(int(deck_key) == stable_id_hash(decks[deck_key]["name"]), "deck id is not the name's hash")

        notes = db.execute(
            "SELECT n.id, n.guid, n.mid, n.mod, n.usn, n.tags, n.flds, n.sfld, n.csum, n.flags, n.data, "
            "c.id, c.did, c.ord, c.due, c.type, c.queue FROM cards c JOIN notes n ON n.id = c.nid ORDER BY c.due"
        ).fetchall()
        note_count = db.execute("SELECT count(*) FROM notes").fetchone()[0]
        card_count = db.execute("SELECT count(*) FROM cards").fetchone()[0]
        expect(len(notes) == note_count == card_count, "notes and cards do not pair up")
        used_notes, used_cards, used_guids = set(), set(), set()
        for position, row in enumerate(notes, start=1):
            nid, guid, mid, nmod, nusn, ntags, flds, sfld, csum, flags, data, card, did, ord_, due, ctype, queue = row
            split = flds.split("\x1f")
            expect(len(split) == len(fields), f"note {nid} has {len(split)} fields")
            # The key is the UID as Anki reads its sort field: markup entities decoded.
            key = html.unescape(split[0])
            expect(sfld == key, f"sfld of note {nid}")
            expect(csum == field_checksum(key), f"csum of note {nid}")
            expect(nid == claim(used_notes, stable_id_hash("n:" + key) + 1700000000000), f"note id {nid}")
            expect(card == claim(used_cards, stable_id_hash("c:" + key) + 1700000000000), f"card id {card}")
            number = claim(used_guids, stable_id_hash(prefix + key))
            expect(guid == f"{letter}{number}", f"guid {guid} of note {nid}")
            expect((mid, nmod, nusn, ntags, flags, data) == (int(model_key), mod, -1, "", 0, ""), "note constants")
            expect((did, ord_, due, ctype, queue) == (int(deck_key), 0, position, 0, 0), f"card {card}")
            for sound in re.findall(r"\[sound:([^\]]+)\]", flds):
                expect(sound in media_names, f"[sound:{sound}] names no media file")
        expect(db.execute("SELECT count(*) FROM revlog").fetchone()[0] == 0, "revlog rows")
        expect(db.execute("SELECT count(*) FROM graves").fetchone()[0] == 0, "graves rows")
    finally:
        db.close()


def main(argv):
    try:
        self_test()
    except Mismatch as e:
        print(f"self-test: {e}")
        return 1
    if argv == ["--self-test"]:
        print("OK")
        return 0
    for path in argv:
        try:
            check_package(path)
        except (Mismatch, zipfile.BadZipFile, sqlite3.Error, KeyError, ValueError) as e:
            print(f"{path}: {e}")
            return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
