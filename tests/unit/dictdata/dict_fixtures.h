/*
 * Turns small literal inputs into the bytes or files that a dictionary import would read, with
 * each helper working from its arguments alone. For a StarDict set, articles become an index
 * string and a body string whose offsets agree, the .ifo text takes its word count from the same
 * list, and both strings pass through the gzip helper when compression is asked for. The archive
 * writers take lists of items and add them in list order. The digest and percent helpers give
 * tests values to compare against.
 */
#pragma once
// Dictionary sources built byte by byte inside the tests: StarDict sets, ZIP and .tar.xz archives,
// gzip data, Yomitan banks; and a recording emitter.

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dictdata/limits.h"
#include "shell/json.h"
#include "shell/shell.h"
#include "support/error_text.h"
#include "support/recording_emitter.h"
#include "support/temp_dir.h"

namespace dictdata::testing {

namespace fs = std::filesystem;

inline std::string gzip(const std::string& data) {
  z_stream zs{};
  // Adding 16 to the window size of 15 bits makes zlib write a gzip header and trailer instead of
  // its own.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The bound leaves room for the whole result, so a single deflate call with Z_FINISH can
  // complete the stream.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, so the byte 0xAF gives "af"; a SHA-256 digest of 32 bytes gives 64
    // lowercase characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

struct Article {
  std::string headword;
  std::string body;
};

// .idx records for `articles` laid out one after another in the .dict; `bits` 32 or 64.
inline std::pair<std::string, std::string> stardict_idx_and_dict(const std::vector<Article>& articles, int bits = 32) {
  std::string idx, dict;
  for (const Article& a : articles) {
    idx += a.headword;
    idx += '\0';
    // Taken before the body is appended, so it is where this body starts. For bodies "xy" and "z"
    // the second record holds offset 2 and size 1.
    uint64_t offset = dict.size();
    // Most significant byte first: four bytes, or eight when `bits` is 64. The size below stays at
    // four bytes either way.
    for (int k = bits / 8 - 1; k >= 0; --k) idx += static_cast<char>((offset >> (8 * k)) & 0xFF);
    uint32_t size = static_cast<uint32_t>(a.body.size());
    for (int k = 3; k >= 0; --k) idx += static_cast<char>((size >> (8 * k)) & 0xFF);
    dict += a.body;
  }
  return {idx, dict};
}

inline std::string ifo_text(const std::string& book_name, size_t word_count, const std::string& sequence) {
  std::string text = "StarDict's dict ifo file\nversion=2.4.2\nbookname=" + book_name +
                     "\nwordcount=" + std::to_string(word_count) + "\n";
  // An empty sequence leaves the line out altogether.
  if (!sequence.empty()) text += "sametypesequence=" + sequence + "\n";
  return text;
}

// Writes <dir>/<base>.ifo, .idx and .dict (.idx.gz / .dict.dz when `compressed`); answers the .ifo.
inline fs::path write_stardict(const fs::path& dir, const std::string& base, const std::string& book_name,
                               const std::vector<Article>& articles, const std::string& sequence,
                               bool compressed = false) {
  auto [idx, dict] = stardict_idx_and_dict(articles);
  test::write_file(dir / (base + ".ifo"), ifo_text(book_name, articles.size(), sequence));
  test::write_file(dir / (base + (compressed ? ".idx.gz" : ".idx")), compressed ? gzip(idx) : idx);
  // Plain gzip under the .dz name: no dictzip chunk table is added.
  test::write_file(dir / (base + (compressed ? ".dict.dz" : ".dict")), compressed ? gzip(dict) : dict);
  return dir / (base + ".ifo");
}

struct ZipItem {
  std::string name;
  std::string data;
  uint32_t unix_mode = 0;  // e.g. 0120777 for a symbolic link; 0: none recorded
};

inline void write_zip(const fs::path& path, const std::vector<ZipItem>& items) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const ZipItem& item : items) {
    // A trailing slash makes a directory entry; the item's data and mode are then ignored.
    if (item.name.ends_with('/')) {
      zip_dir_add(zip, item.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The final 0 leaves the buffer with `items`; libzip reads it only in zip_close, so the items
    // must stay alive until then.
    zip_source_t* src = zip_source_buffer(zip, item.data.data(), item.data.size(), 0);
    // With the overwrite flag, a repeated file name replaces the earlier entry.
    zip_int64_t index = zip_file_add(zip, item.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (item.unix_mode)
      zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, item.unix_mode << 16);
  }
  // The archive is written to disk here.
  zip_close(zip);
}

struct TarItem {
  std::string name;
  std::string data;
  unsigned type = AE_IFREG;
  std::string link;  // symlink target
};

inline void write_tar_xz(const fs::path& path, const std::vector<TarItem>& items) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_xz(a);
  archive_write_open_filename(a, path.c_str());
  for (const TarItem& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name.c_str());
    archive_entry_set_filetype(e, item.type);
    archive_entry_set_perm(e, 0644);
    if (!item.link.empty()) archive_entry_set_symlink(e, item.link.c_str());
    // The size must be set before the header is written; entries other than regular files declare
    // 0 and get no data.
    archive_entry_set_size(e, item.type == AE_IFREG ? static_cast<la_int64_t>(item.data.size()) : 0);
    archive_write_header(a, e);
    if (item.type == AE_IFREG) archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The "percent" of every recorded event, in order.
inline std::vector<int64_t> percents(const test::RecordingEmitter& events) {
  std::vector<int64_t> out;
  for (const auto& [name, payload] : events.events())
    out.push_back(shell::Json::parse(payload)["percent"].get<int64_t>());
  return out;
}

}  // namespace dictdata::testing
