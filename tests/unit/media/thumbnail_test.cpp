// Thumbnails with the real ffmpeg on clips made at test time: the data address decodes to a
// JPEG 320 pixels wide, also for a clip shorter than the seek point.

#include <gtest/gtest.h>

#include "media/media.h"
#include "media_fixtures.h"
#include "shell/child_process.h"

using media_test::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "data:image/jpeg;base64,";

// The picture's codec and width as ffprobe reads them from the decoded address.
std::string probe_picture(const std::string& address, const TempDir& dir) {
  test::write_file(dir / "picture.b64", address.substr(kPrefix.size()));
  // The child's output is read as text, so the decoded bytes go to a file of base64's own.
  auto decoded = shell::ChildProcesses::run({.name = "sh",
                                             .args = {"-c", "base64 -d \"$1\" > \"$2\"", "sh",
                                                      (dir / "picture.b64").string(), (dir / "picture.jpg").string()}});
  EXPECT_TRUE(decoded.status.success()) << decoded.err;
  auto probe = shell::ChildProcesses::run(
      {.name = "ffprobe",
       .args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width", "-of", "csv=p=0",
                (dir / "picture.jpg").string()}});
  return probe.out;
}

TEST(ExtractThumbnail, JpegOfThePartsWidthForLongAndShortClips) {
  const auto& files = media_test::media_files();
  for (const fs::path& clip : {files.clip8_mp4, files.clip3_mp4}) {
    SCOPED_TRACE(clip.filename().string());
    TempDir dir;
    std::string address = media::extract_thumbnail(clip.string());
    ASSERT_TRUE(address.starts_with(kPrefix));
    EXPECT_EQ(address.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(probe_picture(address, dir), "mjpeg,320\n");
  }
  for (const std::string& name : media_test::private_temp_files()) EXPECT_FALSE(name.starts_with("tavesh_thumb_"));
}

TEST(ExtractThumbnail, FfmpegFailureCarriesItsStandardError) {
  TempDir dir;
  test::write_file(dir / "not-media.mp4", "plain text, no container");
  try {
    media::extract_thumbnail((dir / "not-media.mp4").string());
    ADD_FAILURE() << "no failure";
  } catch (const shell::Error& e) {
    std::string text = e.what();
    EXPECT_TRUE(text.starts_with("ffmpeg failed: ")) << text;
    EXPECT_NE(text.find("not-media.mp4"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n")) << text;
  }
  for (const std::string& name : media_test::private_temp_files()) EXPECT_FALSE(name.starts_with("tavesh_thumb_"));
}

// Each of these inputs names a real clip in a form ffmpeg would open: handed over as given, ffmpeg
// fetched the address or followed the protocol and the call made a thumbnail.
TEST(ExtractThumbnail, OnlyAnAbsolutePathToAFileReachesFfmpeg) {
  const auto& files = media_test::media_files();
  media_test::StandIn web;
  std::string clip_bytes = test::read_file(files.clip8_mp4);
  web.serve_file("/clip.mp4", clip_bytes, "video/mp4");
  TempDir dir;
  const fs::path relative = fs::relative(files.clip8_mp4, fs::current_path());
  const std::string kInputs[] = {
      web.base_url() + "/clip.mp4",
      "concat:" + files.clip8_mp4.string(),
      "file:" + files.clip8_mp4.string(),
      relative.string(),
      dir.path().string(),
      "",
  };
  for (const std::string& input : kInputs) {
    SCOPED_TRACE(input);
    std::string text;
    try {
      media::extract_thumbnail(input);
      text = "no error";
    } catch (const shell::Error& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "Not a local media file: " + input);
  }
  EXPECT_EQ(web.requests(), 0);
}

// A file whose first bytes make ffmpeg read what it names: a playlist without an end made it wait
// for its next segment for good (one behind an ID3 tag too, which ffmpeg looks past), and a concat
// script naming itself opened itself until no descriptor was left. Only the thumbnail comes back
// from a playlist, after its first frame; a transcription or a lesson's audio waited for ever. The
// segment itself is media and still has its thumbnail.
TEST(ExtractThumbnail, AFileNamingOtherMediaIsNoMediaFile) {
  TempDir dir;
  const fs::path segment = dir / "clip.ts";
  auto remux = shell::ChildProcesses::run({.name = "ffmpeg",
                                           .args = {"-v", "error", "-i", media_test::media_files().clip8_mp4.string(),
                                                    "-c:v", "mpeg2video", segment.string()}});
  ASSERT_TRUE(remux.status.success()) << remux.err;
  const std::string live = "#EXTM3U\n#EXT-X-TARGETDURATION:8\n#EXTINF:8,\nclip.ts\n";
  const std::string id3 = std::string("ID3\x04\0\0\0\0\0\x14", 10) + std::string(20, '\0');
  const std::pair<const char*, std::string> kFiles[] = {
      {"live.m3u8", live},
      {"tagged.mp3", id3 + live},
      {"self.ffconcat", "ffconcat version 1.0\nfile self.ffconcat\n"},
  };
  for (const auto& [name, content] : kFiles) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    test::write_file(file, content);
    std::string text;
    try {
      media::extract_thumbnail(file.string());
      text = "no error";
    } catch (const shell::Error& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "Not a local media file: " + file.string());
  }
  EXPECT_TRUE(media::extract_thumbnail(segment.string()).starts_with(kPrefix));
}

TEST(ExtractThumbnail, MissingFfmpegGivesTheShellsText) {
  media_test::FakeBinDir bin;
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  ::setenv("PATH", bin.dir().c_str(), 1);
  std::string text;
  try {
    media::extract_thumbnail("/nowhere.mp4");
  } catch (const shell::Error& e) {
    text = e.what();
  }
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(text.starts_with("ffmpeg: program not found")) << text;
}

}  // namespace
