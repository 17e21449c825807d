/*
 * Reads zip archives through libzip while limiting what they may expand to. Opening first checks
 * the raw central directory, then hands the descriptor to libzip. ZipReader::read() finds an entry
 * by name and inflates it under the caller's cap, passing zstd entries to read_zstd(); both add to
 * produced_, so the archive-wide limit counts across calls. ZipEntryStream hands out one entry
 * piece by piece and does not touch that count. zip_stored_names() works apart from the rest and
 * parses the directory itself.
 */
#include "shell/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>

#include "shell/capped_read.h"
#include "shell/shell.h"

namespace shell {
namespace {

std::string zip_code_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

constexpr uint16_t kZstdMethod = 93;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The central directory is read whole, here for the overlap check and by libzip, which keeps a
// few hundred bytes for each entry: a real one is far smaller, and one past this cap is refused
// (3 million empty entries, a 270 MB file, would take the app about 900 MB).
constexpr uint64_t kCentralDirectoryCap = 64ull << 20;

// Reads `width` bytes, lowest first: 34 12 gives 0x1234. The caller must keep at + width within
// `bytes`. Without the cast to uint8_t, a byte of 0x80 or more could sign-extend over the higher
// bits.
uint64_t le(const std::string& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// pread leaves the descriptor's file position alone, so libzip later receives it unmoved. Short
// reads are continued and interrupted ones retried; false means an error or the file's end came
// before `length` bytes, and `out` is then only partly filled.
bool read_at(int fd, uint64_t offset, size_t length, std::string& out) {
  out.assign(length, '\0');
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Where the central directory lies, from the end records (ZIP64 included); nullopt when they
// cannot be found, which libzip then reports in its own words.
struct CentralDirectory {
  // Both values are in bytes, the offset counted from the start of the file.
  uint64_t offset = 0;
  uint64_t size = 0;
};
std::optional<CentralDirectory> find_central_directory(int fd, uint64_t file_size) {
  const uint64_t tail_size = std::min<uint64_t>(file_size, 22 + 65535);
  std::string tail;
  if (tail_size < 22 || !read_at(fd, file_size - tail_size, tail_size, tail)) return std::nullopt;
  // The search runs from the back, since the end record follows all entries. In a 1,000-byte
  // archive without a comment the record starts at 978, so the directory's size is read at 990 and
  // its offset at 994.
  size_t end = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > tail.size()) return std::nullopt;
  CentralDirectory cd{le(tail, end + 16, 4), le(tail, end + 12, 4)};
  if (cd.offset != 0xFFFFFFFF && cd.size != 0xFFFFFFFF) return cd;
  // A field with all bits set means the real value is in the ZIP64 end record. A 20-byte locator
  // directly before the ordinary end record gives that record's 64-bit offset at its byte 8.
  if (end < 20 || tail.compare(end - 20, 4, std::string_view("PK\x06\x07", 4)) != 0) return std::nullopt;
  std::string record;
  if (!read_at(fd, le(tail, end - 20 + 8, 8), 56, record) || record.compare(0, 4, std::string_view("PK\x06\x06", 4)))
    return std::nullopt;
  return CentralDirectory{le(record, 48, 8), le(record, 40, 8)};
}

// Refuses an archive whose central directory is past its cap, and one whose entries share bytes:
// a few kilobytes of deflate listed under thousands of names would inflate to gigabytes while
// every entry stays under its own cap.
void refuse_hostile_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  std::optional<CentralDirectory> cd = find_central_directory(fd, file_size);
  // Compared by subtraction because offset + size could wrap around in 64 bits; the test before it
  // keeps the subtraction from going below zero.
  if (!cd || cd->offset > file_size || cd->size > file_size - cd->offset) return;
  if (cd->size > kCentralDirectoryCap)
    throw Error(fmt::format("read zip: its list of entries is larger than {}, far more than any book or dictionary has",
                            rounded_size_text(kCentralDirectoryCap)));
  std::string dir;
  if (!read_at(fd, cd->offset, cd->size, dir)) return;
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // [start, end) of each entry's local header and data
  for (size_t at = 0; at + 46 <= dir.size() && dir.compare(at, 4, std::string_view("PK\x01\x02", 4)) == 0;) {
    uint64_t compressed = le(dir, at + 20, 4);
    // These three lengths lead to the next entry: the fixed part is 46 bytes, so an entry with a
    // 5-byte name and neither extra field nor comment is followed by one at at + 51.
    const size_t name_len = le(dir, at + 28, 2), extra_len = le(dir, at + 30, 2), comment_len = le(dir, at + 32, 2);
    uint64_t local = le(dir, at + 42, 4);
    if (at + 46 + name_len + extra_len > dir.size()) break;
    // ZIP64 extra field: original size, compressed size, offset, each only when its field is full.
    for (size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len;) {
      const size_t id = le(dir, x, 2), len = le(dir, x + 2, 2);
      if (x + 4 + len > at + 46 + name_len + extra_len) break;
      if (id == 1) {
        size_t field = x + 4;
        auto take = [&](uint64_t& value) {
          if (value != 0xFFFFFFFF || field + 8 > x + 4 + len) return;
          value = le(dir, field, 8);
          field += 8;
        };
        // The original size is not used afterwards; it is taken so that `field` moves past it when
        // present. The order of the three calls matters: if only the compressed size is full, the
        // first call leaves `field` at x + 4 and the second reads its value there.
        uint64_t original = le(dir, at + 24, 4);
        take(original);
        take(compressed);
        take(local);
      }
      x += 4 + len;
    }
    std::string header;
    if (local > file_size || !read_at(fd, local, 30, header)) return;
    const uint64_t start = local;
    // The name and extra lengths come from the local header, as they may differ from those in the
    // central directory. A header at 100 with a 5-byte name, no extra field and 200 compressed
    // bytes ends at 100 + 30 + 5 + 200 = 335, and another entry may start right there.
    const uint64_t end = local + 30 + le(header, 26, 2) + le(header, 28, 2) + compressed;
    spans.emplace_back(start, end);
    at += 46 + name_len + extra_len + comment_len;
  }
  // Once sorted by start, comparing neighbours is enough: if each span starts at or after the end
  // of the one before, no two can overlap.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) throw Error("read zip: overlapping entries");
}

}  // namespace

ZipReader::ZipReader(OwnedFd file, uint64_t total_cap) : total_cap_(total_cap) {
  // Must come before zip_fdopen, which already loads the directory. If either step throws, `file`
  // still owns the descriptor.
  refuse_hostile_directory(file.get());
  int code = 0;
  archive_ = zip_fdopen(file.get(), ZIP_RDONLY, &code);
  if (!archive_) {
    std::string reason = zip_code_message(code);
    throw ZipOpenError(ZipOpenError::Stage::Read, reason, fmt::format("read zip: {}", reason));
  }
  file.release();  // libzip closes it from here on
}

ZipReader::ZipReader(const std::filesystem::path& file, uint64_t total_cap)
    : ZipReader(
          [&] {
            // Only the opening is inside the try, so a caller can tell by the stage a file that
            // could not be opened from one that libzip could not read as a zip.
            try {
              return open_regular_file(file);
            } catch (const Error& e) {
              throw ZipOpenError(ZipOpenError::Stage::Open, e.what(), fmt::format("open zip: {}", e.what()));
            }
          }(),
          total_cap) {}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

uint64_t ZipReader::entry_count() const {
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

// A name libzip cannot give is skipped, so a position in the result equals the archive's entry
// index only if nothing was left out.
std::vector<std::string> ZipReader::entry_names() const {
  std::vector<std::string> names;
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
  return names;
}

std::vector<ZipReader::EntrySizes> ZipReader::entry_sizes() const {
  std::vector<EntrySizes> sizes;
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    // A size libzip does not know is reported as 0, the same as for an empty entry.
    sizes.push_back({st.name ? st.name : "", (st.valid & ZIP_STAT_SIZE) ? st.size : 0,
                     (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0});
  }
  return sizes;
}

namespace {

// Reading stops at the declared size: past it the entry lies, and a caller that checked the
// declared sizes must be able to rely on them.
ZipRead past_declared_size(const std::string& entry) {
  ZipRead out;
  out.status = ZipRead::Status::Failed;
  out.message = fmt::format("{}: inflates past its declared size", entry);
  return out;
}

}  // namespace

// Trouble with a single entry is returned in `status` and `message` with `bytes` empty; crossing
// total_cap_ throws instead, because it concerns the whole archive. The name is copied first since
// libzip needs it null-terminated.
ZipRead ZipReader::read(std::string_view name, uint64_t cap) {
  ZipRead out;
  std::string entry(name);
  zip_int64_t index = zip_name_locate(archive_, entry.c_str(), 0);
  if (index < 0) {
    out.status = ZipRead::Status::Missing;
    out.message = fmt::format("{}: {}", entry, zip_strerror(archive_));
    return out;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) {
    out.status = ZipRead::Status::Failed;
    out.message = zip_strerror(archive_);
    return out;
  }
  if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) {
    out.status = ZipRead::Status::TooLarge;
    out.message = fmt::format("{}: entry too large", entry);
    return out;
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == kZstdMethod) return read_zstd(entry, index, st, cap);
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, index, 0));
  if (!file) {
    out.status = ZipRead::Status::Failed;
    out.message = zip_strerror(archive_);
    return out;
  }
  // A declared size above `cap` was turned away earlier, so the reservation cannot exceed `cap`.
  if (st.valid & ZIP_STAT_SIZE) out.bytes.reserve(static_cast<size_t>(st.size));
  char buffer[64 * 1024];
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      out.status = ZipRead::Status::Failed;
      out.message = zip_file_strerror(file.get());
      out.bytes.clear();
      return out;
    }
    // The loop has to run until 0 rather than stop at the declared size, because libzip compares
    // the CRC when it reaches the end and reports a mismatch as a negative count.
    if (n == 0) break;
    // Tested before the piece is added. With 100,000 bytes declared and 65,536 held, a second
    // piece of 34,464 passes and one of 34,465 does not.
    if ((st.valid & ZIP_STAT_SIZE) && out.bytes.size() + static_cast<uint64_t>(n) > st.size)
      return past_declared_size(entry);
    // The declared size may be absent: the bytes produced are what counts against the caps.
    if (out.bytes.size() + static_cast<uint64_t>(n) > cap) {
      out.status = ZipRead::Status::TooLarge;
      out.message = fmt::format("{}: entry too large", entry);
      out.bytes.clear();
      return out;
    }
    // The count is not lowered when the entry fails later on, and reading the same entry twice
    // counts it twice.
    produced_ += static_cast<uint64_t>(n);
    if (produced_ > total_cap_)
      throw Error(fmt::format("read zip: archive expands beyond the {} limit", size_text(total_cap_)));
    out.bytes.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// libzip 1.7 cannot inflate zstd entries (method 93), which some EPUB writers produce: their raw
// bytes are read and decoded here, under the same caps, and checked against the CRC.
ZipRead ZipReader::read_zstd(const std::string& entry, int64_t index, const zip_stat_t& st, uint64_t cap) {
  ZipRead out;
  auto fail = [&](ZipRead::Status status, std::string message) {
    out.status = status;
    out.message = std::move(message);
    out.bytes.clear();
    return out;
  };
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED));
  if (!file) return fail(ZipRead::Status::Failed, zip_strerror(archive_));
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), &ZSTD_freeDStream);
  ZSTD_initDStream(stream.get());
  std::vector<char> in_buffer(ZSTD_DStreamInSize());
  std::vector<char> out_buffer(ZSTD_DStreamOutSize());
  // ZSTD_decompressStream returns 0 once a frame is complete and flushed. Starting at 1 makes an
  // entry without any compressed bytes fail the check after the loop, like one cut off mid-frame.
  size_t last = 1;
  while (true) {
    zip_int64_t n = zip_fread(file.get(), in_buffer.data(), in_buffer.size());
    if (n < 0) return fail(ZipRead::Status::Failed, zip_file_strerror(file.get()));
    if (n == 0) break;
    ZSTD_inBuffer input{in_buffer.data(), static_cast<size_t>(n), 0};
    while (input.pos < input.size) {
      // One piece of input can fill the output buffer many times, so the limits are tested after
      // each call and before its bytes are added.
      ZSTD_outBuffer output{out_buffer.data(), out_buffer.size(), 0};
      last = ZSTD_decompressStream(stream.get(), &output, &input);
      if (ZSTD_isError(last)) return fail(ZipRead::Status::Failed, ZSTD_getErrorName(last));
      if ((st.valid & ZIP_STAT_SIZE) && out.bytes.size() + output.pos > st.size) return past_declared_size(entry);
      if (out.bytes.size() + output.pos > cap)
        return fail(ZipRead::Status::TooLarge, fmt::format("{}: entry too large", entry));
      produced_ += output.pos;
      if (produced_ > total_cap_)
        throw Error(fmt::format("read zip: archive expands beyond the {} limit", size_text(total_cap_)));
      out.bytes.append(out_buffer.data(), output.pos);
    }
  }
  if (last != 0) return fail(ZipRead::Status::Failed, "Premature end of file");
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.bytes.data()), static_cast<uInt>(0));
  // zlib takes the length as a 32-bit value, so the bytes go in steps of 1 GiB, each continuing
  // from the checksum so far; 2.5 GiB takes three steps.
  for (size_t at = 0; at < out.bytes.size(); at += 1u << 30) {
    size_t len = std::min<size_t>(1u << 30, out.bytes.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.bytes.data() + at), static_cast<uInt>(len));
  }
  if ((st.valid & ZIP_STAT_CRC) && crc != st.crc) return fail(ZipRead::Status::Failed, "CRC error");
  return out;
}

// `zip` must outlive the stream, which reads through its archive handle. `index` is the archive's
// own entry index, counted from 0.
ZipEntryStream::ZipEntryStream(ZipReader& zip, uint64_t index) {
  file_ = zip_fopen_index(zip.archive_, index, 0);
  if (!file_) throw Error(zip_strerror(zip.archive_));
}

ZipEntryStream::~ZipEntryStream() {
  if (file_) zip_fclose(file_);
}

// May return fewer bytes than asked for; 0 marks the end of the entry, so callers repeat until
// then.
size_t ZipEntryStream::read(char* buffer, size_t size) {
  zip_int64_t n = zip_fread(file_, buffer, size);
  if (n < 0) throw Error(zip_file_strerror(file_));
  return static_cast<size_t>(n);
}

namespace {

// The bytes 50 4B 05 06 read as 0x06054b50, the form in which the signatures below are compared.
// As with le(), the caller keeps the range inside `b`.
uint64_t little_endian(const std::string& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t(uint8_t(b[at + size_t(i)])) << (8 * i);
  return v;
}

}  // namespace

// Returns the names as the raw bytes stored in the directory, in its order and with duplicates
// kept. The first malformed record throws, so no partial list is returned.
std::vector<std::string> zip_stored_names(const std::filesystem::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) throw Error("cannot open the archive");
  in.seekg(0, std::ios::end);
  const uint64_t size = uint64_t(in.tellg());
  // The end record sits in the last 22 + 65,535 bytes (its comment is at most that long).
  const uint64_t tail_len = std::min<uint64_t>(size, 22 + 65'535);
  std::string tail(tail_len, '\0');
  in.seekg(std::streamoff(size - tail_len));
  in.read(tail.data(), std::streamsize(tail_len));
  size_t eocd = std::string::npos;
  // The test i-- > 0 lowers i before the body runs: a 1,000-byte tail starts at 979 and first
  // looks at 978, the last place a 22-byte record fits. A tail under 22 bytes is never searched
  // and ends in the error below.
  for (size_t i = tail_len >= 22 ? tail_len - 22 + 1 : 0; i-- > 0;) {
    if (little_endian(tail, i, 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) throw Error("no end of central directory");
  uint64_t count = little_endian(tail, eocd + 10, 2);
  uint64_t offset = little_endian(tail, eocd + 16, 4);
  // Either field at its maximum sends both to the ZIP64 record, where the count is at byte 32 and
  // the offset at byte 48.
  if (count == 0xFFFF || offset == 0xFFFFFFFF) {
    if (eocd < 20 || little_endian(tail, eocd - 20, 4) != 0x07064b50) throw Error("no zip64 locator");
    const uint64_t record = little_endian(tail, eocd - 20 + 8, 8);
    std::string z64(56, '\0');
    in.seekg(std::streamoff(record));
    if (!in.read(z64.data(), 56) || little_endian(z64, 0, 4) != 0x06064b50) throw Error("bad zip64 end record");
    count = little_endian(z64, 32, 8);
    offset = little_endian(z64, 48, 8);
  }
  // Even an empty archive has its end record after the directory, so a valid offset is below the
  // file size.
  if (offset >= size) throw Error("central directory out of range");
  std::vector<std::string> names;
  in.seekg(std::streamoff(offset));
  std::string header(46, '\0');
  for (uint64_t i = 0; i < count; ++i) {
    if (!in.read(header.data(), 46) || little_endian(header, 0, 4) != 0x02014b50) throw Error("bad central directory");
    const size_t name_len = little_endian(header, 28, 2), extra_len = little_endian(header, 30, 2),
                 comment_len = little_endian(header, 32, 2);
    std::string name(name_len, '\0');
    if (!in.read(name.data(), std::streamsize(name_len))) throw Error("bad central directory");
    // Skipping the extra field and comment puts the stream at the next entry's fixed 46 bytes.
    in.seekg(std::streamoff(extra_len + comment_len), std::ios::cur);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace shell
