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

void emit_block(OpenBlock&& block, std::vector<EpubBlock>& out) {
  std::string text(shell::trim_white_space(block.text));
  if (text.empty()) return;
  switch (block.kind) {
    case BlockKind::Paragraph:
      out.emplace_back(ParagraphBlock{std::move(text)});
      break;
    case BlockKind::Heading:
      out.emplace_back(HeadingBlock{std::move(text), block.level});
      break;
    case BlockKind::Blockquote:
      out.emplace_back(BlockquoteBlock{std::move(text)});
      break;
  }
}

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
                             std::vector<EpubBlock>& out, bool div_mode) {
  XhtmlDrops drops;
  std::vector<OpenBlock> stack;
  xml::PullParser parser(document, {.trim_text = false, .check_end_names = false});
  while (true) {
    const xml::Event& ev = parser.next();
    switch (ev.kind) {
      case xml::EventKind::StartTag: {
        std::string_view name = xml::local_name(ev.name);
        if (auto kind = epub_tag_kind(name, div_mode)) {
          stack.push_back(OpenBlock{"", kind->kind, kind->level, true});
        } else if (name == "br" && !stack.empty()) {
          append_space_once(stack.back());
        }
        break;
      }
      case xml::EventKind::EndTag: {
        auto kind = epub_tag_kind(xml::local_name(ev.name), div_mode);
        if (!kind || stack.empty() || stack.back().kind != kind->kind) break;
        OpenBlock block = std::move(stack.back());
        stack.pop_back();
        emit_block(std::move(block), out);
        break;
      }
      case xml::EventKind::Empty: {
        std::string_view name = xml::local_name(ev.name);
        if (name == "br") {
          if (!stack.empty()) append_space_once(stack.back());
          break;
        }
        if (name != "img") break;
        // The first src that unescapes counts; a repeated or broken one is passed over.
        std::optional<std::string> src;
        for (const xml::Attribute& a : ev.attributes) {
          if (xml::local_name(a.name) != "src") continue;
          if ((src = xml::unescape(a.raw_value))) break;
        }
        if (!src || src->empty()) break;
        auto found = images.find(resolve_epub_href(document_folder, *src));
        if (found == images.end()) {
          ++drops.images;
          break;
        }
        out.emplace_back(ImageBlock{found->second});
        break;
      }
      case xml::EventKind::Text: {
        if (stack.empty()) break;
        auto text = xml::unescape(ev.text);
        if (!text) {
          ++drops.text_runs;
          break;
        }
        append_run(stack.back(), *text);
        break;
      }
      case xml::EventKind::Eof:
      case xml::EventKind::Error:
        return drops;
      default:
        break;
    }
  }
}

std::unordered_map<std::string, std::string> read_epub_toc(std::string_view package_folder, std::string_view ncx) {
  std::unordered_map<std::string, std::string> titles;
  std::optional<std::string> label;
  std::optional<std::string> target;
  bool in_label = false;
  bool in_text = false;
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
          auto l = std::exchange(label, std::nullopt);
          auto t = std::exchange(target, std::nullopt);
          if (!l || !t) break;
          std::string key = resolve_epub_href(package_folder, std::string_view(*t).substr(0, t->find('#')));
          std::string_view trimmed = shell::trim_white_space(*l);
          if (trimmed.empty()) break;
          titles.try_emplace(std::move(key), trimmed);
        }
        break;
      case xml::EventKind::Empty:
        if (name == "content") {
          if (auto src = ev.attribute("src")) target = std::move(*src);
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
