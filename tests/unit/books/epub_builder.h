/*
 * Builds a book in memory as a map from entry name to bytes, then writes that map to disk as an
 * EPUB. minimal_epub fills the map with the help of container_xml, xhtml and tiny_png, a test
 * edits it, and write_epub turns it into an ordered list for write_zip, which does the libzip
 * work. The disk is touched only in write_zip, so edits to the map have to come before it. A test
 * that needs its own choice of order or compression calls write_zip directly.
 */
#pragma once
// Writes small ZIP and EPUB files for the book tests, on the spot.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

namespace books::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool stored = false;  // else deflated
};

// Truncates a file already at this path, so a test can write the same path again and again.
// Entries land in the archive in vector order.
inline void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    // The final 0 leaves ownership with the caller: libzip keeps only the pointer and reads the
    // bytes during zip_close. The entries must therefore stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(archive, index, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

// A 1x1 PNG.
inline std::string tiny_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
      0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9,
      0xfe, 0x92, 0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length is passed because the data holds zero bytes: built from the pointer alone, the
  // string would end at the first one, after 8 bytes.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The path goes into the attribute unescaped, so it must not hold quotes, ampersands or angle
// brackets.
inline std::string container_xml(const std::string& package_path) {
  return "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n  <rootfiles>\n    <rootfile full-path=\"" +
         package_path + "\" media-type=\"application/oebps-package+xml\"/>\n  </rootfiles>\n</container>\n";
}

// The body is inserted as it stands, which lets tests pass broken markup or unknown entities.
inline std::string xhtml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html "
         "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>\n<body>" +
         body + "</body></html>\n";
}

// The EPUB most tests start from: OPF in OEBPS/, an NCX, three chapters, one cover image.
// Tests replace or drop entries by name before writing.
inline std::map<std::string, std::string> minimal_epub() {
  std::map<std::string, std::string> files;
  files["mimetype"] = "application/epub+zip";
  files["META-INF/container.xml"] = container_xml("OEBPS/content.opf");
  // The parts are linked by id: the spine's c1 leads to manifest item c1, whose href is relative
  // to OEBPS/ and so names OEBPS/Text/ch1.xhtml. Tests search for exact pieces of this text, and
  // one expects a byte offset in it, so even a change of spacing can break them.
  files["OEBPS/content.opf"] = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>A &amp; B</dc:title>
    <dc:creator>First Author</dc:creator>
    <dc:creator>Second Author</dc:creator>
    <dc:language>pt-BR</dc:language>
    <meta name="cover" content="cover-img"/>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="c1" href="Text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="Text/ch2.xhtml" media-type="application/xhtml+xml"/>
    <item id="c3" href="Text/ch3.xhtml" media-type="application/xhtml+xml"/>
    <item id="cover-img" href="Images/cover.png" media-type="image/png"/>
  </manifest>
  <spine toc="ncx">
    <itemref idref="c1"/>
    <itemref idref="c2"/>
    <itemref idref="c3"/>
  </spine>
</package>
)";
  // Lists chapter 1 alone, so the titles of the other two must come from somewhere else.
  files["OEBPS/toc.ncx"] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <navMap>
    <navPoint id="n1"><navLabel><text>Opening</text></navLabel><content src="Text/ch1.xhtml#top"/></navPoint>
  </navMap>
</ncx>
)";
  files["OEBPS/Text/ch1.xhtml"] =
      xhtml("<h1>One</h1><p>First <em>para</em>.</p><p><img src=\"../Images/cover.png\"/></p>");
  files["OEBPS/Text/ch2.xhtml"] = xhtml("<h2>Two</h2><blockquote>Quoted</blockquote>");
  files["OEBPS/Text/ch3.xhtml"] = xhtml("<p>Only text</p>");
  files["OEBPS/Images/cover.png"] = tiny_png();
  return files;
}

inline void write_epub(const std::filesystem::path& file, const std::map<std::string, std::string>& files) {
  std::vector<ZipEntry> entries;
  auto mt = files.find("mimetype");
  // The EPUB container format wants mimetype as the first entry, uncompressed. Map order would put
  // it last here, since lowercase sorts after META-INF and OEBPS.
  if (mt != files.end()) entries.push_back({mt->first, mt->second, true});
  for (const auto& [name, data] : files)
    if (name != "mimetype") entries.push_back({name, data, false});
  write_zip(file, entries);
}

}  // namespace books::testing
