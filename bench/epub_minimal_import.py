#!/usr/bin/env python3
"""The least an EPUB import can do, as the peer of the book import benchmark.

    epub_minimal_import.py BOOK.epub DATABASE IMAGE_FOLDER

Unzips the package, writes its images into IMAGE_FOLDER, pulls the paragraphs, list items,
headings, block quotes and images of the spine documents out with regular expressions, and
stores them as one book in DATABASE: the rows of a table shaped like the app's book_blocks (same
columns and indexes) and their full-text rows in an FTS5 index with the app's options, filled by
one INSERT ... SELECT, all in one transaction in WAL mode, as the app's database runs. Prints the
number of blocks stored.
"""
import html
import os
import posixpath
import re
import sqlite3
import sys
import zipfile

ROOTFILE = re.compile(r'<rootfile\b[^>]*?\bfull-path="([^"]+)"')
ITEM = re.compile(r'<item\b[^>]*>')
ATTRIBUTE = re.compile(r'([\w:-]+)="([^"]*)"')
ITEMREF = re.compile(r'<itemref\b[^>]*?\bidref="([^"]+)"')
BLOCK = re.compile(r'<(p|li|h[1-6]|blockquote)\b[^>]*>(.*?)</\1\s*>', re.S)
IMAGE = re.compile(r'<img\b[^>]*?\bsrc="([^"]+)"')
TAG = re.compile(r'<[^>]*>')
SPACE = re.compile(r'\s+')

SCHEMA = """
CREATE TABLE IF NOT EXISTS book_blocks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    book_id TEXT NOT NULL,
    idx INTEGER NOT NULL,
    kind TEXT NOT NULL,
    text TEXT,
    translation TEXT,
    image_path TEXT,
    heading_level INTEGER,
    chapter_idx INTEGER NOT NULL DEFAULT 0,
    updated_at INTEGER,
    deleted_at INTEGER,
    UNIQUE(book_id, idx)
);
CREATE INDEX IF NOT EXISTS idx_book_blocks_book ON book_blocks(book_id);
CREATE INDEX IF NOT EXISTS idx_book_blocks_chapter ON book_blocks(book_id, chapter_idx);
CREATE VIRTUAL TABLE IF NOT EXISTS book_blocks_fts USING fts5(
    text, content='book_blocks', content_rowid='id',
    tokenize='unicode61 remove_diacritics 2', prefix='2 3'
);
"""


def manifest_of(package):
    items = {}
    for tag in ITEM.findall(package):
        attributes = dict(ATTRIBUTE.findall(tag))
        items[attributes.get('id')] = (attributes.get('href', ''), attributes.get('media-type', ''))
    return items


def extract_images(archive, folder, items, image_folder):
    paths = {}
    os.makedirs(image_folder, exist_ok=True)
    for href, media_type in items.values():
        if not media_type.startswith('image/'):
            continue
        name = posixpath.normpath(posixpath.join(folder, href))
        target = os.path.join(image_folder, posixpath.basename(name))
        with open(target, 'wb') as out:
            out.write(archive.read(name))
        paths[name] = target
    return paths


def blocks_of(document, folder, images):
    for match in BLOCK.finditer(document):
        tag, inner = match.group(1), match.group(2)
        for src in IMAGE.findall(inner):
            path = images.get(posixpath.normpath(posixpath.join(folder, src)))
            if path:
                yield 'image', None, path, None
        text = SPACE.sub(' ', html.unescape(TAG.sub('', inner))).strip()
        if not text:
            continue
        if tag[0] == 'h':
            yield 'heading', text, None, int(tag[1])
        elif tag == 'blockquote':
            yield 'blockquote', text, None, None
        else:
            yield 'paragraph', text, None, None


def main(epub, database, image_folder):
    archive = zipfile.ZipFile(epub)
    package_path = ROOTFILE.search(archive.read('META-INF/container.xml').decode()).group(1)
    package = archive.read(package_path).decode()
    folder = posixpath.dirname(package_path)
    items = manifest_of(package)
    images = extract_images(archive, folder, items, image_folder)

    rows = []
    chapter = 0
    for idref in ITEMREF.findall(package):
        href = items.get(idref, ('', ''))[0]
        name = posixpath.normpath(posixpath.join(folder, href))
        document = archive.read(name).decode()
        found = [(chapter, *block) for block in blocks_of(document, posixpath.dirname(name), images)]
        if found:
            rows.extend(found)
            chapter += 1

    db = sqlite3.connect(database, isolation_level=None)
    db.execute('PRAGMA journal_mode=WAL')
    db.execute('PRAGMA foreign_keys=ON')
    db.executescript(SCHEMA)
    db.execute('BEGIN IMMEDIATE')
    db.executemany(
        "INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text, image_path, heading_level, updated_at) "
        "VALUES ('book', ?, ?, ?, ?, ?, ?, unixepoch())",
        ((idx, *row) for idx, row in enumerate(rows)))
    db.execute("INSERT INTO book_blocks_fts (rowid, text) SELECT id, text FROM book_blocks WHERE book_id = 'book'")
    db.execute('COMMIT')
    db.close()
    print(len(rows))


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit('usage: epub_minimal_import.py BOOK.epub DATABASE IMAGE_FOLDER')
    main(*sys.argv[1:])
