#pragma once
// Reading an EPUB file into metadata, extracted images and chapters of blocks.
//
// Block positions are a key shared with other devices (content hash, block index), so which
// blocks a document yields must never change: the extractor keeps every quirk it has (a run
// holding an unknown entity is dropped whole, an image href is not percent-decoded, nesting
// emits inner blocks first) and only reports what it dropped on stderr.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace books {

struct ParagraphBlock {
  std::string text;
};
struct HeadingBlock {
  std::string text;
  uint8_t level = 1;
};
struct ImageBlock {
  std::string path;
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
  size_t text_runs = 0;  // runs dropped for an entity outside the five XML ones
  size_t images = 0;     // img references that name no extracted image
};

// Appends the blocks of one XHTML document to `out`. Never fails: a syntax error ends the walk
// keeping the blocks already emitted.
XhtmlDrops read_xhtml_blocks(std::string_view document, std::string_view document_folder, const ImageMap& images,
                             std::vector<EpubBlock>& out, bool div_mode);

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

// Caps on what one EPUB may make us hold in memory.
struct EpubLimits {
  uint64_t document_bytes = 64ull << 20;  // container, package, NCX, each chapter
  uint64_t image_bytes = 256ull << 20;
  uint64_t total_bytes = 2ull << 30;  // everything one read produces
};

// Reads the EPUB at `epub_path`, writing its images into `image_dir` (created). Throws Error
// with "open epub: ..", "read zip: ..", the container and package errors, or "mkdir image_dir: ..".
// Blocking; run it on the blocking pool.
ParsedEpub read_epub(const std::filesystem::path& epub_path, const std::filesystem::path& image_dir,
                     const EpubLimits& limits = {});

}  // namespace books
