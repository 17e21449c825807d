#pragma once
// Reading an EPUB file into metadata, extracted images and chapters of blocks.
//
// Block positions are a key shared with other devices (content hash, block index), so which
// blocks a document yields must never change: the extractor keeps every quirk it has (a run
// holding an unknown entity is dropped whole, an image href is not percent-decoded, nesting
// emits inner blocks first) and only reports what it dropped on stderr. What a block carries
// may grow: a paragraph inside a blockquote is a blockquote block, and an image keeps its alt
// text and caption, without adding or moving a block.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "shell/owned_fd.h"

namespace books {

struct ParagraphBlock {
  std::string text;
};
struct HeadingBlock {
  std::string text;
  uint8_t level = 1;
};
// `alt` is the img's alt text and `caption` the text of the figcaption of its figure, each with
// white space collapsed as in text blocks; empty when the document gives none. A caption that
// a block element inside the figcaption already holds stays that block and is not repeated here.
struct ImageBlock {
  std::string path;
  std::string alt;
  std::string caption;
};
struct BlockquoteBlock {
  std::string text;
};
using EpubBlock = std::variant<ParagraphBlock, HeadingBlock, ImageBlock, BlockquoteBlock>;

enum class BlockKind { Paragraph, Heading, Blockquote };
struct TagKind {
  BlockKind kind;
  uint8_t level = 0;
};

// The block kind an element name opens: p and li paragraphs, div a paragraph in div mode only,
// h1..h6 headings, blockquote; names are byte-exact (an upper-case P opens nothing).
std::optional<TagKind> epub_tag_kind(std::string_view local, bool div_mode);

// Resolved archive path of an extracted image -> path of the file written for it.
using ImageMap = std::unordered_map<std::string, std::string>;

// What one extraction pass left out, for the diagnostics.
struct XhtmlDrops {
  size_t text_runs = 0;   // runs dropped for an entity outside the five XML ones
  size_t images = 0;      // img references that name no extracted image
  bool capped = false;    // the walk stopped when `out` reached the block cap
  bool too_deep = false;  // the walk stopped at more than kMaxOpenBlocks blocks open at once
};

// Real documents nest a handful of blocks; a document that never closes its paragraphs must not
// make every one of them a live buffer.
inline constexpr size_t kMaxOpenBlocks = 100'000;

// Appends the blocks of one XHTML document to `out`, stopping once `out` holds `block_cap`
// blocks. Never fails: a syntax error ends the walk keeping the blocks already emitted.
XhtmlDrops read_xhtml_blocks(std::string_view document, std::string_view document_folder, const ImageMap& images,
                             std::vector<EpubBlock>& out, bool div_mode,
                             size_t block_cap = std::numeric_limits<size_t>::max());

// Archive path of a document (no fragment) -> label, from an NCX table of contents. Targets
// resolve against the package folder. Never fails.
std::unordered_map<std::string, std::string> read_epub_toc(std::string_view package_folder, std::string_view ncx);

struct EpubBlockEntry {
  EpubBlock block;
  uint32_t chapter_index = 0;
};
struct EpubChapter {
  std::string title;
  uint32_t index = 0;
};

struct ParsedEpub {
  std::string title;
  std::string author;
  std::string language;
  std::optional<std::string> cover_path;
  std::vector<EpubBlockEntry> blocks;
  std::vector<EpubChapter> chapters;
};

// Caps on the work one EPUB may cause, sized to real books: the longest novels hold well under
// 100 MiB of XHTML and a few tens of thousands of blocks, and a chapter is read once or twice.
// Past a cap the whole read is refused, except a single document or image over its own cap,
// which is skipped.
struct EpubLimits {
  uint64_t document_bytes = 32ull << 20;  // container, package, NCX, each chapter
  uint64_t image_bytes = 64ull << 20;
  uint64_t total_bytes = 512ull << 20;  // everything one read inflates
  uint64_t text_bytes = 128ull << 20;   // the chapter documents together, repeats included
  size_t blocks = 250'000;
  size_t spine_items = 10'000;
  size_t spine_repeats = 16;  // how often one document may appear in the spine
  size_t images = 10'000;
};

struct EpubMetadata {
  std::string title;
  std::string author;
  std::string language;
  std::optional<std::string> cover_path;
};

// Image files are written into `write_dir` (created); the blocks and the cover name them inside
// `named_dir`, where the caller moves them (the same folder when empty).
struct EpubImageFolders {
  std::filesystem::path write_dir;
  std::filesystem::path named_dir;
};

// Receives each chapter with its blocks, in reading order, as soon as it is read.
using EpubChapterSink = std::function<void(const EpubChapter& chapter, std::vector<EpubBlock>&& blocks)>;

// Reads the EPUB in `file` chapter by chapter, so memory holds one chapter at a time. Throws
// Error with "read zip: ..", the container and package errors, "mkdir image_dir: ..", a cap's
// text ("epub: more than 250000 blocks"), "epub: no chapter could be read ({why})" when every
// chapter of the spine was skipped as unreadable (one alone is skipped), "epub: the book has no
// text ..." when the chapters hold no block at all (as when every text run was dropped for its
// entity), or whatever `sink` throws. Blocking; run it on the blocking pool.
EpubMetadata read_epub_chapters(shell::OwnedFd file, const EpubImageFolders& images, const EpubChapterSink& sink,
                                const EpubLimits& limits = {});

// The same for the EPUB at `epub_path`, collected whole (tests and the parse benchmark); also
// "open epub: ..".
ParsedEpub read_epub(const std::filesystem::path& epub_path, const std::filesystem::path& image_dir,
                     const EpubLimits& limits = {});

}  // namespace books
