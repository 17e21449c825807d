#pragma once
// Names inside an EPUB archive and on disk: how references resolve to archive entries, and the
// folder that holds a book's extracted files.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace books {

// Joins `href` to the archive folder `base` ("\" in `base` read as "/"), drops empty and "."
// pieces and lets ".." remove the previous piece (stopping at the root). `href` is taken as it
// is: no percent-decoding, and a fragment or query stays part of the result.
std::string resolve_epub_href(std::string_view base, std::string_view href);

// True for exactly 64 lower-case hexadecimal digits: the only form of a book id or content hash
// that may become part of a path.
bool is_hex_digest(std::string_view text);

// <data dir>/books/<id>. Throws Error("invalid book id") for an id that is not a hex digest, so
// no caller can name a folder outside "books". Creates nothing.
std::filesystem::path book_dir(const shell::Paths& paths, std::string_view book_id);

}  // namespace books
