"""A learner's profile after a year, written into an app database made by the app itself:
2,000 lessons (20 lines each) with a finished history row each, 30,000 saved words over three
language pairs, 40 installed dictionaries and 200 books (3 chapters of 10 blocks each).
    python3 bench/year_profile_seed.py <tavesh.db>
Everything goes through SQL, so the database's own triggers keep their counts as the app's
writers would."""
import sqlite3
import sys

LESSONS, WORDS, DICTIONARIES, BOOKS = 2000, 30000, 40, 200
PAIRS = [('es', 'en'), ('fr', 'en'), ('de', 'en')]
T0 = 1_700_000_000

conn = sqlite3.connect(sys.argv[1])
conn.execute('PRAGMA foreign_keys = ON')
with conn:
    for n in range(LESSONS):
        vid = f'{n:064x}'
        src = PAIRS[n % 3][0]
        local = n % 4 == 0
        url = f'/home/learner/Videos/talk-{n}.mp4' if local else f'https://www.youtube.com/watch?v=v{n:010d}'
        conn.execute(
            "INSERT INTO lessons (id, url, title, uploader, duration, thumbnail, target_lang, source_lang, created_at,"
            " media_type, updated_at) VALUES (?, ?, ?, 'A channel', 600, NULL, 'en', ?, ?, ?, 1)",
            (vid, url, f'Lesson {n}: a talk about the weather and the town', src, T0 + n * 15000, 'video' if n % 2 else 'audio'))
        conn.executemany(
            "INSERT INTO segments (video_id, idx, start, end, speech_start, original, translation, updated_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
            ((vid, i, i * 4.0, i * 4.0 + 3.9, i * 4.0, f'Una frase {i} de la lección {n} con unas palabras',
              'A translated line.' if i % 2 == 0 else None) for i in range(20)))
        conn.execute(
            "INSERT INTO transcription_history (id, video_id, title, thumbnail, video_duration, source, whisper_model,"
            " target_lang, status, error, duration_secs, added_at, started_at, completed_at)"
            " VALUES (?, ?, ?, NULL, 600, ?, 'large-v3-turbo', 'en', ?, ?, 60, ?, ?, ?)",
            (f'h{n:08d}', vid, f'Lesson {n}: a talk about the weather and the town', url,
             'error' if n % 50 == 0 else 'done',
             'yt-dlp failed (code Some(1)): ERROR: [youtube] x: Sign in to confirm your age' if n % 50 == 0 else None,
             (T0 + n * 15000) * 1000, (T0 + n * 15000) * 1000 + 10, (T0 + n * 15000) * 1000 + 60000))
    conn.executemany(
        "INSERT INTO vocabulary (word, source_lang, target_lang, status, definition, lesson_id, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        ((f'palabra{n}', PAIRS[n % 3][0], PAIRS[n % 3][1], n % 3 + 1, f'meaning of word {n}', f'{(n % LESSONS):064x}',
          T0 + n * 1000, T0 + n * 1000) for n in range(WORDS)))
    conn.executemany(
        "INSERT INTO installed_dictionaries (source_lang, target_lang, filename, entry_count, file_size, book_name)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        ((PAIRS[n % 3][0], PAIRS[n % 3][1], f'dict-{n}.sqlite', 50000 + n, 10_000_000, f'Dictionary {n}')
         for n in range(DICTIONARIES)))
    for n in range(BOOKS):
        bid = f'book-{n:05d}'
        conn.execute(
            "INSERT INTO books (id, source_path, title, author, language, target_lang, block_count, created_at, updated_at)"
            " VALUES (?, ?, ?, 'An Author', ?, 'en', 30, ?, 1)",
            (bid, f'/home/learner/Documents/book-{n}.epub', f'Book {n}', PAIRS[n % 3][0], T0 + n * 40000))
        conn.executemany("INSERT INTO book_chapters (book_id, idx, title) VALUES (?, ?, ?)",
                         ((bid, c, f'Chapter {c + 1}') for c in range(3)))
        conn.executemany(
            "INSERT INTO book_blocks (book_id, idx, kind, text, chapter_idx) VALUES (?, ?, 'paragraph', ?, ?)",
            ((bid, b, f'Un párrafo {b} del libro {n}.', b // 10) for b in range(30)))
