/*
 * Turns archive references and book ids into paths: references are normalised purely as text,
 * while an id must pass the digest check before it becomes a folder name.
 */
#include "books/epub_paths.h"

#include <vector>

namespace books {

std::string resolve_epub_href(std::string_view base, std::string_view href) {
  std::string joined(base);
  for (char& c : joined)
    if (c == '\\') c = '/';
  if (joined.empty()) joined.assign(href);
  else joined.append("/").append(href);

  // The pieces are views into `joined`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (piece == "..") {
      // Surplus ".." pieces are ignored at the root: base "a/b" with href "../../../c.png" gives
      // "c.png".
      if (!kept.empty()) kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view piece : kept) {
    if (!out.empty()) out += '/';
    out.append(piece);
  }
  return out;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::filesystem::path book_dir(const shell::Paths& paths, std::string_view book_id) {
  if (paths.data_dir.empty()) throw shell::Error("app_data_dir: the application data folder is unknown");
  if (!is_hex_digest(book_id)) throw shell::Error("invalid book id");
  return paths.data_dir / "books" / std::string(book_id);
}

}  // namespace books
