#pragma once
// The `POST /upload` route: a file the page's browser sends when no window hosts the page, so
// no native dialog can name a path. The body is written to a file of its own in the process's
// private temporary folder, under the file's own name, and the answer names that path; the
// importers then read it as they read a file the learner chose. The file stays until quit.
//
// A request must carry the run's channel token in `X-Varnook-Token` (compared in constant time)
// and the exact origin of our front end, like the channel's upgrade; the file's name,
// percent-encoded, in `X-File-Name`; and its length in Content-Length, at most the cap. The
// page asks first, with an empty body and the length in `X-File-Length`: a refusal then reaches
// it as an answer, where one sent while its body still streams in ends as a reset connection.
// Files that belong together (a dictionary's .ifo, .idx and .dict) name the path an earlier
// upload answered in `X-Upload-Beside`, and go into its folder.
//
//   UploadStart start = begin_upload(rules, origin, token_header, name_header, content_length);
//   if (start.refusal) answer(*start.refusal);
//   ... write the body to start.file->fd ..., then answer(finish_upload(std::move(*start.file)));

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/http_answer.h"
#include "shell/owned_fd.h"
#include "shell/temp_folder.h"

namespace shell {

struct UploadRules {
  std::string token;   // the run's channel token
  std::string origin;  // "http://localhost:<port>"
  uint64_t max_bytes = 0;
  // Where uploads go; empty: the process's private temporary folder.
  std::filesystem::path folder;
};

// A file being received: its own folder (which goes, file and all, unless kept), the file and
// how much of the body is still to come.
struct UploadFile {
  std::optional<TempFolder> folder;  // none for a file beside an earlier one
  std::filesystem::path path;
  OwnedFd fd;
  uint64_t left = 0;
};

struct UploadStart {
  std::optional<HttpAnswer> refusal;
  std::optional<UploadFile> file;
};

// Checks the request and makes its file, or answers why not: 403 for a wrong origin or token,
// 411 without a length, 413 past the cap, 400 for a name that names no file, 507 when the
// folder's file system has no room for it, 409 when `beside` names no file received in this run
// or the folder holds a file of that name already, 500 when the file cannot be made. Only `asking`
// (the length of a file still to come): neither a refusal nor a file when it would be taken.
UploadStart begin_upload(const UploadRules& rules, std::string_view origin, std::string_view token,
                         std::string_view encoded_name, std::optional<uint64_t> length, bool asking = false,
                         std::string_view beside = {});

// Writes a piece of the body; false with the system's text in `error` when the write fails.
bool write_upload(UploadFile& file, const char* data, size_t size, std::string& error);

// The body will not arrive (the page went away, a write failed): the file goes, with its folder
// if it has one of its own.
void abandon_upload(UploadFile& file);

// The whole body has arrived: keeps the file for the rest of the run and answers 200 with
// {"path": "..."}.
HttpAnswer finish_upload(UploadFile file);

// Moves a file received in this run, named by the path its answer gave, into a folder of its own
// (random name, mode 0700) inside `into`, where it outlives the run: a file sent from a browser
// otherwise goes at quit. Answers the file's new path; nullopt when `path` names no file received
// in this run (a file the learner chose in the window stays where it is). Across file systems the
// file is copied into a work folder in `into` first (swept at the next start if the app is killed
// meanwhile), so `into` holds the whole file or nothing. Throws Error with the system's text.
std::optional<std::filesystem::path> keep_upload(const std::string& path, const std::filesystem::path& into);

// The file's name as the browser gave it, percent-decoded, as the last component of a path:
// nullopt for a name with a slash or NUL, an invalid escape, invalid UTF-8, "." or "..", or
// none at all. Names longer than 255 bytes are refused too.
std::optional<std::string> upload_file_name(std::string_view encoded);

}  // namespace shell
