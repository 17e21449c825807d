/*
 * Reads an EPUB from its zip archive and passes the chapters one by one to a callback. The
 * container names the package document, whose spine lists ids that are looked up in its manifest
 * to find the chapter files. Images are extracted before the chapters, because the block reader
 * needs the map from archive path to written file. A broken container or package ends the read
 * with an exception, while an unreadable image, table of contents or single chapter is passed
 * over. Caps are checked along the way, so some chapters may have been delivered before a later
 * one ends the read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "books/epub.h"
#include "books/epub_paths.h"
#include "books/xml_pull.h"
#include "shell/atomic_file.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "shell/shell.h"
#include "shell/unicode.h"
#include "shell/zip_reader.h"

namespace books {
namespace {

constexpr const char* kContainer = "META-INF/container.xml";

struct ManifestItem {
  std::string id;
  std::string href;
  std::string media_type;
};

// The spine entries, cover_id and toc_id are manifest ids, not paths. Each has to go through
// find_item, and the href found there through resolve_epub_href, before it names an archive entry.
struct Package {
  std::string title, author, language;
  std::vector<ManifestItem> manifest;
  std::vector<std::string> spine;
  std::optional<std::string> cover_id;
  std::optional<std::string> toc_id;
};

// An entry read as text, or the text of why not.
struct TextRead {
  bool ok = false;
  std::string text;   // ok: the document
  std::string error;  // otherwise
};

// Failure is returned and not thrown, so the caller decides what it means: required_text throws,
// read_toc goes on without labels, and the chapter loop skips the document.
TextRead read_zip_text(shell::ZipReader& archive, const std::string& entry, uint64_t cap) {
  shell::ZipRead r = archive.read(entry, cap);
  if (r.status != shell::ZipRead::Status::Ok) return {false, {}, std::move(r.message)};
  if (std::optional<shell::Utf8Fault> fault = shell::find_invalid_utf8(r.bytes)) {
    const char* why = fault->truncated ? "incomplete utf-8 byte sequence" : "invalid utf-8 sequence";
    return {false, {}, fmt::format("{}: not utf-8: {} at byte {}", entry, why, fault->offset)};
  }
  return {true, std::move(r.bytes), {}};
}

std::string required_text(shell::ZipReader& archive, const std::string& entry, uint64_t cap) {
  TextRead r = read_zip_text(archive, entry, cap);
  if (!r.ok) throw shell::Error(r.error);
  return std::move(r.text);
}

// "OEBPS/text/ch1.xhtml" gives "OEBPS/text"; a path without a slash gives the empty string, the
// root of the archive.
std::string parent_folder(std::string_view archive_path) {
  size_t slash = archive_path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(archive_path.substr(0, slash));
}

// Returns the path from the first rootfile that has a full-path attribute. The loop has no other
// end than that return or an exception, since reaching the end of the document throws too.
std::string find_package_path(std::string_view container) {
  xml::PullParser parser(container, {.trim_text = true, .check_end_names = true});
  while (true) {
    const xml::Event& ev = parser.next();
    if (ev.kind == xml::EventKind::Error) throw shell::Error(ev.error);
    if (ev.kind == xml::EventKind::Eof) throw shell::Error("container.xml: no <rootfile> found");
    if (ev.kind != xml::EventKind::StartTag && ev.kind != xml::EventKind::Empty) continue;
    if (xml::local_name(ev.name) != "rootfile") continue;
    auto raw = ev.raw_attribute("full-path");
    if (!raw) continue;
    auto path = xml::unescape(*raw);
    if (!path) throw shell::Error(fmt::format("container.xml: cannot unescape full-path \"{}\"", *raw));
    return *path;
  }
}

// Compares whole tokens: "svg cover-image" contains "cover-image", but "cover-image-2" does not.
bool has_space_separated_token(std::string_view list, std::string_view token) {
  size_t start = 0;
  for (size_t i = 0; i < list.size();) {
    size_t next = i;
    if (shell::is_white_space(shell::next_code_point(list, next))) {
      if (list.substr(start, i - start) == token) return true;
      start = next;
    }
    i = next;
  }
  // The last token has no white space after it, so the loop never compared it.
  return list.substr(start) == token;
}

Package parse_package(std::string_view opf) {
  Package pkg;
  // Points at the member of pkg that the next text belongs to, and is null outside title, creator
  // and language.
  std::string* field = nullptr;
  xml::PullParser parser(opf, {.trim_text = true, .check_end_names = true});
  while (true) {
    const xml::Event& ev = parser.next();
    if (ev.kind == xml::EventKind::Error) throw shell::Error(ev.error);
    if (ev.kind == xml::EventKind::Eof) return pkg;
    std::string_view name = xml::local_name(ev.name);
    switch (ev.kind) {
      case xml::EventKind::StartTag:
        if (name == "title") field = &pkg.title;
        else if (name == "creator") field = &pkg.author;
        else if (name == "language") field = &pkg.language;
        else if (name == "spine") {
          if (auto toc = ev.attribute("toc")) pkg.toc_id = std::move(*toc);
        }
        break;
      case xml::EventKind::EndTag:
        // Any end tag clears the target, so text that follows a closed title cannot overwrite it.
        field = nullptr;
        break;
      case xml::EventKind::Text:
        // The text is assigned and not appended: of two creators that both have text, the later
        // one stands. Text that cannot be unescaped leaves the field empty.
        if (field) *field = xml::unescape(ev.text).value_or("");
        break;
      case xml::EventKind::Empty:
        if (name == "item") {
          ManifestItem item{ev.attribute("id").value_or(""), ev.attribute("href").value_or(""),
                            ev.attribute("media-type").value_or("")};
          // This break leaves the switch and not the loop. An item without an id could not be
          // referred to, and one without an href could not be read.
          if (item.id.empty() || item.href.empty()) break;
          std::string properties = ev.attribute("properties").value_or("");
          // The cover may be named here or by the meta element below, and whichever comes first in
          // the package is kept. The id is copied before the item is moved into the manifest.
          if (!pkg.cover_id && has_space_separated_token(properties, "cover-image")) pkg.cover_id = item.id;
          pkg.manifest.push_back(std::move(item));
        } else if (name == "itemref") {
          if (auto idref = ev.attribute("idref")) pkg.spine.push_back(std::move(*idref));
        } else if (name == "meta") {
          auto meta_name = ev.attribute("name");
          auto content = ev.attribute("content");
          if (!pkg.cover_id && meta_name == "cover" && content && !content->empty()) pkg.cover_id = std::move(*content);
        }
        break;
      default:
        break;
    }
  }
}

// The pointer leads into pkg.manifest, so it holds only while that vector is unchanged. Of items
// with the same id the first is found, and an unknown id gives nullptr.
const ManifestItem* find_item(const Package& pkg, std::string_view id) {
  for (const ManifestItem& item : pkg.manifest)
    if (item.id == id) return &item;
  return nullptr;
}

// File names of extracted images. Images from different archive folders may share a name; the
// first keeps it and later ones get "-2", "-3" ... before the extension, in manifest order, so
// every image keeps a file of its own and a re-import picks the same names again.
class ImageNamer {
 public:
  std::string name_for(const std::string& resolved, size_t images_so_far) {
    // An archive path listed twice in the manifest gets its first name again, so its file is
    // rewritten and not stored a second time.
    if (auto it = by_path_.find(resolved); it != by_path_.end()) return it->second;
    std::string base = resolved.substr(resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/') + 1);
    // A path that ends in a slash leaves no file name, so one is made from the number of images
    // extracted so far.
    if (base.empty()) base = fmt::format("img-{}.bin", images_so_far);
    std::string name = base;
    size_t dot = base.rfind('.');
    // A leading dot does not start an extension: a second ".png" becomes ".png-2", while a second
    // "pic.jpg" becomes "pic-2.jpg".
    std::string stem = (dot == std::string::npos || dot == 0) ? base : base.substr(0, dot);
    std::string ext = (dot == std::string::npos || dot == 0) ? "" : base.substr(dot);
    for (int n = 2; used_.count(name); ++n) name = fmt::format("{}-{}{}", stem, n, ext);
    used_.insert(name);
    by_path_.emplace(resolved, name);
    return name;
  }

 private:
  std::unordered_map<std::string, std::string> by_path_;
  std::unordered_set<std::string> used_;
};

ImageMap extract_images(shell::ZipReader& archive, const Package& pkg, const std::string& package_folder,
                        const EpubImageFolders& folders, const EpubLimits& limits) {
  ImageMap images;
  ImageNamer namer;
  size_t listed = 0;
  for (const ManifestItem& item : pkg.manifest) {
    if (!item.media_type.starts_with("image/")) continue;
    // Counts every image the manifest lists, also those that turn out unreadable. With a cap of
    // 10000 the 10001st entry ends the read.
    if (++listed > limits.images) throw shell::Error(fmt::format("epub: more than {} images", limits.images));
    std::string resolved = resolve_epub_href(package_folder, item.href);
    shell::ZipRead r = archive.read(resolved, limits.image_bytes);
    if (r.status != shell::ZipRead::Status::Ok) {
      fmt::print(stderr, "[epub] {}: unreadable, skipped ({})\n", resolved, r.message);
      continue;
    }
    // The name is asked for only after the entry was read, so an unreadable image takes no name
    // from a later one.
    std::string name = namer.name_for(resolved, images.size());
    std::filesystem::path target = folders.write_dir / name;
    // Through a side file, so a reader never sees half an image and a link planted at the name
    // is replaced rather than followed.
    try {
      shell::write_file_atomically(target, r.bytes, {.mode = 0644});
    } catch (const shell::Error& e) {
      fmt::print(stderr, "[epub] failed to write image {}: {}\n", name, e.what());
      continue;
    }
    // Entered only once the file is written, so neither a block nor the cover is given the path of
    // an image that failed.
    images[resolved] = (folders.named_dir.empty() ? target : folders.named_dir / name).string();
  }
  return images;
}

// Each failure gives an empty map, because chapter_title can do without labels.
std::unordered_map<std::string, std::string> read_toc(shell::ZipReader& archive, const Package& pkg,
                                                      const std::string& package_folder, const EpubLimits& limits) {
  if (!pkg.toc_id) return {};
  const ManifestItem* item = find_item(pkg, *pkg.toc_id);
  if (!item) return {};
  TextRead r = read_zip_text(archive, resolve_epub_href(package_folder, item->href), limits.document_bytes);
  if (!r.ok) return {};
  return read_epub_toc(package_folder, r.text);
}

void report_drops(const std::string& document, const XhtmlDrops& drops) {
  if (drops.text_runs)
    fmt::print(stderr, "[epub] {}: {} text runs dropped (entity outside the five XML ones)\n", document,
               drops.text_runs);
  if (drops.images) fmt::print(stderr, "[epub] {}: {} image references not extracted\n", document, drops.images);
}

// 128 << 20 is printed as "128 MiB", and 1000, which is no whole number of MiB, as "1000 bytes".
std::string size_text(uint64_t bytes) {
  if (bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// Refuses a spine that is no book's: too many entries, or one document listed again and again
// (a document is read once, but such a spine is made to cost, not to be read).
void check_spine(const Package& pkg, const EpubLimits& limits) {
  if (pkg.spine.size() > limits.spine_items)
    throw shell::Error(fmt::format("epub: more than {} documents in the spine", limits.spine_items));
  // The keys are views into the strings of pkg.spine, which stays unchanged while the map lives.
  std::unordered_map<std::string_view, size_t> listed;
  for (const std::string& idref : pkg.spine)
    if (++listed[idref] > limits.spine_repeats)
      throw shell::Error(fmt::format("epub: the spine lists one document more than {} times", limits.spine_repeats));
}

// The table of contents comes first, then the first heading, then the number, counted from 1 for
// the reader. The path must come without its fragment, as the keys of toc do.
std::string chapter_title(const std::unordered_map<std::string, std::string>& toc, const std::string& document_path,
                          const std::vector<EpubBlock>& blocks, uint32_t chapter) {
  if (auto it = toc.find(document_path); it != toc.end()) return it->second;
  for (const EpubBlock& b : blocks)
    if (const auto* h = std::get_if<HeadingBlock>(&b)) return h->text;
  return fmt::format("Chapter {}", chapter + 1);
}

}  // namespace

EpubMetadata read_epub_chapters(shell::OwnedFd file, const EpubImageFolders& folders, const EpubChapterSink& sink,
                                const EpubLimits& limits) {
  shell::ZipReader archive(std::move(file), limits.total_bytes);
  std::string package_path = find_package_path(required_text(archive, kContainer, limits.document_bytes));
  Package pkg = parse_package(required_text(archive, package_path, limits.document_bytes));
  std::string package_folder = parent_folder(package_path);
  // Checked before the folder is made and images are extracted, so a refused spine leaves nothing
  // on disk.
  check_spine(pkg, limits);

  std::error_code ec;
  std::filesystem::create_directories(folders.write_dir, ec);
  if (ec) throw shell::Error(fmt::format("mkdir image_dir: {}", shell::os_error_text(ec)));

  // Only the three strings are moved out; the manifest, spine, cover_id and toc_id of pkg are
  // still needed below.
  EpubMetadata book{std::move(pkg.title), std::move(pkg.author), std::move(pkg.language), std::nullopt};
  ImageMap images = extract_images(archive, pkg, package_folder, folders, limits);
  if (pkg.cover_id) {
    if (const ManifestItem* item = find_item(pkg, *pkg.cover_id)) {
      auto found = images.find(resolve_epub_href(package_folder, item->href));
      // A cover that was not extracted leaves cover_path empty and does not fail the book.
      if (found != images.end()) book.cover_path = found->second;
    }
  }
  auto toc = read_toc(archive, pkg, package_folder, limits);

  // Counts the chapters passed to the sink and not the spine entries, so the indexes have no gaps
  // where a document was skipped.
  uint32_t chapter = 0;
  uint64_t text_read = 0;
  size_t blocks_read = 0;
  // A document is one chapter, however often the spine lists it: some books list each section of
  // a document ("manual.xhtml#o8"), and each listing would be the whole document again.
  std::unordered_set<std::string> documents_read;
  // Why the first chapter that could not be read was skipped: a book of which no chapter could
  // be read is refused with it, not taken without any text.
  std::string first_skip;
  // Text runs left out for an entity the app does not read: a book of nothing else has no text.
  size_t runs_dropped = 0;
  for (const std::string& idref : pkg.spine) {
    const ManifestItem* item = find_item(pkg, idref);
    if (!item) continue;
    std::string resolved = resolve_epub_href(package_folder, item->href);
    std::string document_path = resolved.substr(0, resolved.find('#'));
    // The path is recorded before the read, so an unreadable document is not tried again either.
    // Two manifest ids that lead to the same file also count as one document.
    if (!documents_read.insert(document_path).second) continue;
    TextRead doc = read_zip_text(archive, document_path, limits.document_bytes);
    if (!doc.ok) {
      fmt::print(stderr, "[epub] {}: unreadable, skipped ({})\n", document_path, doc.error);
      if (first_skip.empty()) first_skip = std::move(doc.error);
      continue;
    }
    text_read += doc.text.size();
    if (text_read > limits.text_bytes)
      throw shell::Error(fmt::format("epub: more than {} of text", size_text(limits.text_bytes)));
    std::string folder = parent_folder(document_path);
    std::vector<EpubBlock> blocks;
    // One block past what is left tells a chapter that reaches the cap from one that passes it.
    const size_t cap = limits.blocks - blocks_read + 1;
    XhtmlDrops drops = read_xhtml_blocks(doc.text, folder, images, blocks, /*div_mode=*/false, cap);
    // The second pass takes div elements as paragraphs and runs only when the first found no
    // block. Its drops replace those of the first pass, so a run is not counted twice.
    if (blocks.empty() && !drops.too_deep)
      drops = read_xhtml_blocks(doc.text, folder, images, blocks, /*div_mode=*/true, cap);
    if (drops.too_deep)
      throw shell::Error(
          fmt::format("epub: {}: more than {} blocks nested inside one another", document_path, kMaxOpenBlocks));
    if (blocks_read + blocks.size() > limits.blocks)
      throw shell::Error(fmt::format("epub: more than {} blocks", limits.blocks));
    report_drops(document_path, drops);
    runs_dropped += drops.text_runs;
    // A document without blocks takes no chapter number, but its dropped runs were added above,
    // since the message at the end needs them.
    if (blocks.empty()) continue;
    blocks_read += blocks.size();
    doc = {};  // the document's text is no longer needed while the sink writes

    // The title may come from a heading among the blocks, so it is made before they are moved to
    // the sink.
    EpubChapter info{chapter_title(toc, document_path, blocks, chapter), chapter};
    sink(info, std::move(blocks));
    ++chapter;
  }
  // A book taken with no block would open on an empty page, with nothing to say why.
  if (chapter == 0 && !first_skip.empty())
    throw shell::Error(fmt::format("epub: no chapter could be read ({})", first_skip));
  // Reached with no chapter only if no document was skipped as unreadable, so the dropped runs are
  // then the reason to report.
  if (chapter == 0 && runs_dropped > 0)
    throw shell::Error(fmt::format(
        "epub: the book has no text the app can read: {} named characters such as &nbsp;, which the app does "
        "not read (only &amp; &lt; &gt; &quot; &apos;)",
        runs_dropped == 1 ? std::string("its one passage uses")
                          : fmt::format("all its {} passages use", runs_dropped)));
  if (chapter == 0) throw shell::Error("epub: the book has no text or pictures to read");
  return book;
}

ParsedEpub read_epub(const std::filesystem::path& epub_path, const std::filesystem::path& image_dir,
                     const EpubLimits& limits) {
  shell::OwnedFd file(::open(epub_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw shell::Error(fmt::format("open epub: {}", shell::os_error_text(errno)));
  ParsedEpub book;
  // Both folders are the same here, so the blocks name the images where they were written and
  // nothing has to be moved.
  EpubMetadata meta = read_epub_chapters(
      std::move(file), {image_dir, image_dir},
      [&](const EpubChapter& chapter, std::vector<EpubBlock>&& blocks) {
        book.chapters.push_back(chapter);
        // The blocks of all chapters go into one list in reading order, each with the index of its
        // chapter.
        for (EpubBlock& b : blocks) book.blocks.push_back({std::move(b), chapter.index});
      },
      limits);
  book.title = std::move(meta.title);
  book.author = std::move(meta.author);
  book.language = std::move(meta.language);
  book.cover_path = std::move(meta.cover_path);
  return book;
}

}  // namespace books
