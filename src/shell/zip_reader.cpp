#include "shell/zip_reader.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>

#include "shell/shell.h"

namespace shell {
namespace {

std::string zip_code_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string size_text(uint64_t bytes) {
  if (bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

constexpr uint16_t kZstdMethod = 93;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

ZipReader::ZipReader(OwnedFd file, uint64_t total_cap) : total_cap_(total_cap) {
  int code = 0;
  archive_ = zip_fdopen(file.get(), ZIP_RDONLY, &code);
  if (!archive_) throw Error(fmt::format("read zip: {}", zip_code_message(code)));
  file.release();  // libzip closes it from here on
}

ZipReader::ZipReader(const std::filesystem::path& file, uint64_t total_cap)
    : ZipReader(
          [&] {
            OwnedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) throw Error(fmt::format("open zip: {}", std::strerror(errno)));
            return fd;
          }(),
          total_cap) {}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::vector<std::string> ZipReader::entry_names() const {
  std::vector<std::string> names;
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
  return names;
}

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
    if (n == 0) break;
    // The declared size may lie: the bytes produced are what counts against the caps.
    if (out.bytes.size() + static_cast<uint64_t>(n) > cap) {
      out.status = ZipRead::Status::TooLarge;
      out.message = fmt::format("{}: entry too large", entry);
      out.bytes.clear();
      return out;
    }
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
  size_t last = 1;
  while (true) {
    zip_int64_t n = zip_fread(file.get(), in_buffer.data(), in_buffer.size());
    if (n < 0) return fail(ZipRead::Status::Failed, zip_file_strerror(file.get()));
    if (n == 0) break;
    ZSTD_inBuffer input{in_buffer.data(), static_cast<size_t>(n), 0};
    while (input.pos < input.size) {
      ZSTD_outBuffer output{out_buffer.data(), out_buffer.size(), 0};
      last = ZSTD_decompressStream(stream.get(), &output, &input);
      if (ZSTD_isError(last)) return fail(ZipRead::Status::Failed, ZSTD_getErrorName(last));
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
  for (size_t at = 0; at < out.bytes.size(); at += 1u << 30) {
    size_t len = std::min<size_t>(1u << 30, out.bytes.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.bytes.data() + at), static_cast<uInt>(len));
  }
  if ((st.valid & ZIP_STAT_CRC) && crc != st.crc) return fail(ZipRead::Status::Failed, "CRC error");
  return out;
}

}  // namespace shell
