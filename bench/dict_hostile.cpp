// Writes the hostile dictionary sources that bench/dict_hostile.sh feeds to the import commands,
// each as small on disk and as large once expanded as the ones a user reported:
//   dict_hostile <dir>
//     dz/bomb.ifo, .idx, .dict.dz   a 2 MB .dict.dz of 2 GB of zeros, the .idx reaching all of it
//     stardict.zip                  a 2 MB StarDict ZIP whose .dict is 2 GB of zeros
//     dictd.tar.xz                  a dictd archive whose .dict is 3.8 GB of zeros (xz)
//     yomitan.zip                   a 30 MB Yomitan ZIP of 40 banks of 256 MB of JSON rows each
// Every expansion is streamed while it is written, so the generator itself stays small.

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMB = 1'000'000;

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

void put_be32(std::string& out, uint32_t v) {
  for (int k = 3; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// `head`, then `unit` repeated over `repeated` bytes, then `tail`, deflated raw at the strongest
// level, with the CRC-32 and length of the whole: the expansion goes through zlib piece by piece
// and is never held.
struct Deflated {
  std::string bytes;
  uint32_t crc = 0;
  uint64_t size = 0;
};
Deflated deflate_stream(const std::string& head, const std::string& unit, uint64_t repeated, const std::string& tail) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  Deflated out;
  out.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  std::vector<unsigned char> buffer(1 << 16);
  auto feed = [&](const char* data, size_t n, int flush) {
    out.crc = static_cast<uint32_t>(crc32(out.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n)));
    out.size += n;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = buffer.data();
      zs.avail_out = static_cast<uInt>(buffer.size());
      deflate(&zs, flush);
      out.bytes.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  std::string piece;
  while (!unit.empty() && piece.size() < (1u << 20)) piece += unit;
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (uint64_t fed = 0; fed < repeated;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), repeated - fed));
    feed(piece.data(), n, Z_NO_FLUSH);
    fed += n;
  }
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&zs);
  return out;
}

Deflated deflate_bytes(const std::string& bytes) { return deflate_stream(bytes, "", 0, ""); }

// The raw stream as a one-member gzip file.
std::string gzip_of(const Deflated& d) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out += d.bytes;
  put_le(out, d.crc, 4);
  put_le(out, d.size & 0xFFFFFFFF, 4);
  return out;
}

// A ZIP of deflated entries; entries sharing one Deflated still get bytes of their own, so the
// archive is no overlap trick: each entry is an ordinary, honest one.
struct ZipEntry {
  std::string name;
  const Deflated* data;
};
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  std::ofstream out(path, std::ios::binary);
  std::string directory;
  uint64_t offset = 0;
  for (const ZipEntry& e : entries) {
    std::string local;
    put_le(local, 0x04034b50, 4);
    put_le(local, 20, 2);  // version needed
    put_le(local, 0, 2);   // flags
    put_le(local, 8, 2);   // deflate
    put_le(local, 0, 4);   // time, date
    put_le(local, e.data->crc, 4);
    put_le(local, e.data->bytes.size(), 4);
    put_le(local, e.data->size, 4);
    put_le(local, e.name.size(), 2);
    put_le(local, 0, 2);
    local += e.name;
    out.write(local.data(), static_cast<std::streamsize>(local.size()));
    out.write(e.data->bytes.data(), static_cast<std::streamsize>(e.data->bytes.size()));
    put_le(directory, 0x02014b50, 4);
    put_le(directory, 20, 2);
    put_le(directory, 20, 2);
    put_le(directory, 0, 2);
    put_le(directory, 8, 2);
    put_le(directory, 0, 4);
    put_le(directory, e.data->crc, 4);
    put_le(directory, e.data->bytes.size(), 4);
    put_le(directory, e.data->size, 4);
    put_le(directory, e.name.size(), 2);
    put_le(directory, 0, 6);  // extra, comment, disk
    put_le(directory, 0, 2);  // internal attributes
    put_le(directory, 0, 4);  // external attributes
    put_le(directory, offset, 4);
    directory += e.name;
    offset += local.size() + e.data->bytes.size();
  }
  std::string end;
  put_le(end, 0x06054b50, 4);
  put_le(end, 0, 4);
  put_le(end, entries.size(), 2);
  put_le(end, entries.size(), 2);
  put_le(end, directory.size(), 4);
  put_le(end, offset, 4);
  put_le(end, 0, 2);
  out.write(directory.data(), static_cast<std::streamsize>(directory.size()));
  out.write(end.data(), static_cast<std::streamsize>(end.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ifo(uint64_t idx_size) {
  return fmt::format(
      "StarDict's dict ifo file\nversion=2.4.2\nbookname=Bomb\nwordcount=1\nidxfilesize={}\n"
      "sametypesequence=m\n",
      idx_size);
}

// One record: a headword whose article is the first `size` bytes of the .dict.
std::string idx_reaching(uint32_t size) {
  std::string idx = "bomb";
  idx += '\0';
  put_be32(idx, 0);
  put_be32(idx, size);
  return idx;
}

void write_dictd_tar_xz(const fs::path& path, uint64_t dict_size) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_xz(a);
  archive_write_set_filter_option(a, "xz", "compression-level", "1");
  archive_write_set_filter_option(a, "xz", "threads", "3");
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  auto add = [&](const std::string& name, uint64_t size, const std::string& content) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a, e);
    if (!content.empty()) archive_write_data(a, content.data(), content.size());
    const std::string zeros(1 << 20, '\0');
    for (uint64_t left = content.empty() ? size : 0; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), left));
      archive_write_data(a, zeros.data(), n);
      left -= n;
    }
    archive_entry_free(e);
  };
  add("bomb/bomb.index", 10, "bomb\tA\tB\n\n");
  add("bomb/bomb.dict", dict_size, "");
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dict_hostile <dir>\n", stderr);
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir / "dz");

  // 2 GB of zeros: about 2 MB deflated, as a .dict.dz and as the .dict of a ZIP.
  const uint32_t two_gb = 2'000 * kMB;
  const Deflated zeros = deflate_stream("", std::string(1, '\0'), two_gb, "");
  const std::string idx = idx_reaching(two_gb);
  write_file(dir / "dz/bomb.ifo", ifo(idx.size()));
  write_file(dir / "dz/bomb.idx", idx);
  write_file(dir / "dz/bomb.dict.dz", gzip_of(zeros));

  const Deflated idx_entry = deflate_bytes(idx);
  const Deflated ifo_entry = deflate_bytes(ifo(idx.size()));
  write_zip(dir / "stardict.zip", {{"bomb.ifo", &ifo_entry}, {"bomb.idx", &idx_entry}, {"bomb.dict", &zeros}});

  write_dictd_tar_xz(dir / "dictd.tar.xz", 3'800 * kMB);

  // Rows a Yomitan import would store, repeated: 40 banks of 256 MB, about 30 MB of ZIP.
  const Deflated index = deflate_bytes(R"({"title":"Bomb","format":3,"sourceLanguage":"ja","targetLanguage":"en"})");
  const std::string row = R"(["爆弾","ばくだん","n","",0,["bomb"],1,""])";
  const uint64_t rows = 256 * kMB / (row.size() + 1);
  const Deflated bank = deflate_stream("[" + row, "," + row, (rows - 1) * (row.size() + 1), "]");
  std::vector<ZipEntry> entries = {{"index.json", &index}};
  std::vector<std::string> names;
  for (int n = 1; n <= 40; ++n) names.push_back(fmt::format("term_bank_{}.json", n));
  for (const std::string& name : names) entries.push_back({name, &bank});
  write_zip(dir / "yomitan.zip", entries);
  return 0;
}
