#pragma once
// Reading outside input whole, with a cap on its size, and how a cap reads in messages.
//
//   std::string text = shell::read_file(folder / "index.json", 256 << 20);
//   // throws "No such file or directory (os error 2)" or "size limit of 256 MiB exceeded"
//
// Blocking; any thread.

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/owned_fd.h"

namespace shell {

// "2 GiB", "1 MiB", "1000 bytes": a cap as messages name it.
std::string size_text(uint64_t bytes);

// "size limit of 2 GiB exceeded": the cause a caller puts into the text of its failed step.
std::string size_limit_text(uint64_t cap);
// A cap as a learner reads it, rounded down to whole MiB or GiB: a cap worked out from a file's
// size is no round number, and "more than 185 MiB" says what "more than 194096800 bytes" does.
std::string rounded_size_text(uint64_t bytes);

// The file at `path`, opened for reading only when it is a regular file: anything else is refused
// before a byte is read, because a FIFO blocks the open (or the read) for ever and a device such
// as /dev/zero never ends. Throws Error("not a regular file"), "Is a directory (os error 21)" for a
// folder, or the system's text when it cannot be opened.
OwnedFd open_regular_file(const std::filesystem::path& path);

// The size of the regular file at `path`; throws as open_regular_file does.
uint64_t regular_file_size(const std::filesystem::path& path);

// The whole content of the regular file at `path` (see open_regular_file). Throws Error with the
// system's text, or with size_limit_text(cap) once more than `cap` bytes turn up, whatever the
// file's size said.
std::string read_file(const std::filesystem::path& path, uint64_t cap);

}  // namespace shell
