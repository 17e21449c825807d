#include "books/epub.h"
#include "books/epub_paths.h"
#include "books/xml_pull.h"
#include "shell/unicode.h"

namespace books {
namespace {

struct OpenBlock {
  std::string text;
  BlockKind kind;
  uint8_t level;
  bool last_was_space = true;
};

void append_space_once(OpenBlock& block) {
  if (block.last_was_space) return;
  block.text += ' ';
  block.last_was_space = true;
}

// Every white-space character becomes at most one plain space; anything else is kept as it is.
void append_run(OpenBlock& block, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = shell::next_code_point(text, i);
    if (shell::is_white_space(cp)) {
      append_space_once(block);
      continue;
    }
    block.text.append(text.substr(start, i - start));
    block.last_was_space = false;
  }
}

// A paragraph that a blockquote holds is part of the quotation: it becomes a Blockquote block in
// its own place, so the blocks and their order stay those of the plain extraction.
void emit_block(OpenBlock&& block, bool inside_quote, std::vector<EpubBlock>& out) {
  std::string text(shell::trim_white_space(block.text));
  if (text.empty()) return;
  switch (block.kind) {
    case BlockKind::Paragraph:
      if (inside_quote) out.emplace_back(BlockquoteBlock{std::move(text)});
      else out.emplace_back(ParagraphBlock{std::move(text)});
      break;
    case BlockKind::Heading:
      out.emplace_back(HeadingBlock{std::move(text), block.level});
      break;
    case BlockKind::Blockquote:
      out.emplace_back(BlockquoteBlock{std::move(text)});
      break;
  }
}

// White space collapsed and trimmed as in a block's text.
std::string collapsed(std::string_view text) {
  OpenBlock buffer{"", BlockKind::Paragraph, 0, true};
  append_run(buffer, text);
  return std::string(shell::trim_white_space(buffer.text));
}

// A figure being walked: where its blocks start in the output, and the figcaption text that no
// block element holds (that text was never part of any block).
struct OpenFigure {
  size_t first_block = 0;
  OpenBlock caption{"", BlockKind::Paragraph, 0, true};
  bool in_caption = false;
};

// The caption belongs to the figure's last image, so it reads below all of them.
void attach_caption(OpenFigure&& figure, std::vector<EpubBlock>& out) {
  std::string caption(shell::trim_white_space(figure.caption.text));
  if (caption.empty()) return;
  for (size_t i = out.size(); i > figure.first_block; --i) {
    if (auto* image = std::get_if<ImageBlock>(&out[i - 1])) {
      image->caption = std::move(caption);
      return;
    }
  }
}

// One walk over a document's events: the blocks open at this point (innermost last), the
// quotations among them, and the figures being read. Each event kind has its own step.
class XhtmlWalk {
 public:
  XhtmlWalk(std::string_view document_folder, const ImageMap& images, std::vector<EpubBlock>& out, bool div_mode)
      : document_folder_(document_folder), images_(images), out_(out), div_mode_(div_mode) {}

  XhtmlDrops drops;

  // True once the walk gave up on a document nested deeper than kMaxOpenBlocks.
  bool stopped() const { return drops.too_deep; }

  void start_tag(std::string_view name) {
    if (auto kind = epub_tag_kind(name, div_mode_)) {
      open_block(*kind);
    } else if (name == "br") {
      line_break();
    } else if (name == "figure") {
      open_figure();
    } else if (name == "figcaption" && !figures_.empty()) {
      figures_.back().in_caption = true;
    }
  }

  void end_tag(std::string_view name) {
    if (name == "figcaption" && !figures_.empty()) {
      figures_.back().in_caption = false;
      return;
    }
    if (name == "figure" && !figures_.empty()) {
      OpenFigure figure = std::move(figures_.back());
      figures_.pop_back();
      attach_caption(std::move(figure), out_);
      return;
    }
    auto kind = epub_tag_kind(name, div_mode_);
    if (!kind || stack_.empty() || stack_.back().kind != kind->kind) return;
    OpenBlock block = std::move(stack_.back());
    stack_.pop_back();
    if (block.kind == BlockKind::Blockquote) --open_quotes_;
    emit_block(std::move(block), open_quotes_ > 0, out_);
  }

  void empty_element(const xml::Event& ev) {
    std::string_view name = xml::local_name(ev.name);
    if (name == "br") line_break();
    if (name == "img") image(ev.attributes);
  }

  void text(std::string_view raw) {
    if (OpenBlock* caption = caption_sink()) {
      if (auto text = xml::unescape(raw)) append_run(*caption, *text);
      return;
    }
    if (stack_.empty()) return;
    auto text = xml::unescape(raw);
    if (!text) {
      ++drops.text_runs;
      return;
    }
    append_run(stack_.back(), *text);
  }

 private:
  void open_block(const TagKind& kind) {
    if (stack_.size() >= kMaxOpenBlocks) {
      drops.too_deep = true;
      return;
    }
    stack_.push_back(OpenBlock{"", kind.kind, kind.level, true});
    if (kind.kind == BlockKind::Blockquote) ++open_quotes_;
  }

  void open_figure() {
    if (figures_.size() >= kMaxOpenBlocks) {
      drops.too_deep = true;
      return;
    }
    figures_.push_back(OpenFigure{out_.size()});
  }

  void line_break() {
    if (!stack_.empty()) append_space_once(stack_.back());
    else if (OpenBlock* caption = caption_sink()) append_space_once(*caption);
  }

  // The first src (and alt) that unescapes counts; a repeated or broken one is passed over.
  void image(const std::vector<xml::Attribute>& attributes) {
    std::optional<std::string> src;
    std::optional<std::string> alt;
    for (const xml::Attribute& a : attributes) {
      std::string_view attribute = xml::local_name(a.name);
      if (attribute == "src" && !src) src = xml::unescape(a.raw_value);
      if (attribute == "alt" && !alt) alt = xml::unescape(a.raw_value);
    }
    if (!src || src->empty()) return;
    auto found = images_.find(resolve_epub_href(document_folder_, *src));
    if (found == images_.end()) {
      ++drops.images;
      return;
    }
    out_.emplace_back(ImageBlock{found->second, alt ? collapsed(*alt) : std::string(), std::string()});
  }

  // Figcaption text outside every block goes to the innermost figure's caption.
  OpenBlock* caption_sink() {
    if (!stack_.empty() || figures_.empty() || !figures_.back().in_caption) return nullptr;
    return &figures_.back().caption;
  }

  std::string_view document_folder_;
  const ImageMap& images_;
  std::vector<EpubBlock>& out_;
  bool div_mode_;
  std::vector<OpenBlock> stack_;
  size_t open_quotes_ = 0;
  std::vector<OpenFigure> figures_;
};

}  // namespace

std::optional<TagKind> epub_tag_kind(std::string_view local, bool div_mode) {
  if (local == "p" || local == "li") return TagKind{BlockKind::Paragraph};
  if (local == "div" && div_mode) return TagKind{BlockKind::Paragraph};
  if (local == "blockquote") return TagKind{BlockKind::Blockquote};
  if (local.size() == 2 && local[0] == 'h' && local[1] >= '1' && local[1] <= '6')
    return TagKind{BlockKind::Heading, static_cast<uint8_t>(local[1] - '0')};
  return std::nullopt;
}

XhtmlDrops read_xhtml_blocks(std::string_view document, std::string_view document_folder, const ImageMap& images,
                             std::vector<EpubBlock>& out, bool div_mode, size_t block_cap) {
  XhtmlWalk walk{document_folder, images, out, div_mode};
  xml::PullParser parser(document, {.trim_text = false, .check_end_names = false});
  while (!walk.stopped()) {
    if (out.size() >= block_cap) {
      walk.drops.capped = true;
      break;
    }
    const xml::Event& ev = parser.next();
    switch (ev.kind) {
      case xml::EventKind::StartTag:
        walk.start_tag(xml::local_name(ev.name));
        break;
      case xml::EventKind::EndTag:
        walk.end_tag(xml::local_name(ev.name));
        break;
      case xml::EventKind::Empty:
        walk.empty_element(ev);
        break;
      case xml::EventKind::Text:
        walk.text(ev.text);
        break;
      case xml::EventKind::Eof:
      case xml::EventKind::Error:
        return walk.drops;
      default:
        break;
    }
  }
  return walk.drops;
}

std::unordered_map<std::string, std::string> read_epub_toc(std::string_view package_folder, std::string_view ncx) {
  std::unordered_map<std::string, std::string> titles;
  std::optional<std::string> label;
  std::optional<std::string> target;
  bool in_label = false;
  bool in_text = false;
  // The first entry naming a document, in the order of the table, gives its title.
  auto name_document = [&](const std::optional<std::string>& l, const std::optional<std::string>& t) {
    if (!l || !t) return;
    std::string_view trimmed = shell::trim_white_space(*l);
    if (trimmed.empty()) return;
    titles.try_emplace(resolve_epub_href(package_folder, std::string_view(*t).substr(0, t->find('#'))), trimmed);
  };
  xml::PullParser parser(ncx, {.trim_text = true, .check_end_names = false});
  while (true) {
    const xml::Event& ev = parser.next();
    if (ev.kind == xml::EventKind::Eof || ev.kind == xml::EventKind::Error) return titles;
    std::string_view name = xml::local_name(ev.name);
    switch (ev.kind) {
      case xml::EventKind::StartTag:
        if (name == "navPoint") {
          label.reset();
          target.reset();
        } else if (name == "navLabel") {
          in_label = true;
        } else if (name == "text" && in_label) {
          in_text = true;
        }
        break;
      case xml::EventKind::EndTag:
        if (name == "text") {
          in_text = false;
        } else if (name == "navLabel") {
          in_label = false;
        } else if (name == "navPoint") {
          name_document(std::exchange(label, std::nullopt), std::exchange(target, std::nullopt));
        }
        break;
      case xml::EventKind::Empty:
        if (name == "content") {
          if (auto src = ev.attribute("src")) target = std::move(*src);
          // Named here, before the entries nested in this one (its document's sections, reached
          // by fragments) end and would name the document first: a chapter is called by its own
          // entry, "1. About this manual", not by its first section's.
          if (label) name_document(label, target);
        }
        break;
      case xml::EventKind::Text:
        if (in_text) {
          std::string run = xml::unescape(ev.text).value_or("");
          if (label) label->append(run);
          else label = std::move(run);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace books
