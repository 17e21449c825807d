#pragma once
// The one UniDic build the analyser downloads: MeCab's compiled CWJ UniDic as Debian ships it
// (unidic-mecab), zipped under one top folder by resources/tools/pack_unidic.sh. Everything
// that names the build or its version derives from these constants; change them together with
// the archive.

#include <string_view>

namespace japanese::unidic_release {

inline constexpr std::string_view kBuild = "unidic-cwj";
inline constexpr std::string_view kVersion = "3.1.1";
// The folder under "dictionaries" and the archive's top folder.
inline constexpr std::string_view kFolder = "unidic-cwj-3.1.1";
// The marker ".ready" holds "v" + version + line feed.
inline constexpr std::string_view kMarker = "v3.1.1\n";
// Release path below the GitHub download address (TAVESH_GITHUB_DOWNLOAD_URL).
inline constexpr std::string_view kReleasePath = "/varnook/unidic/releases/download/v3.1.1/unidic-cwj-3.1.1.zip";
// SHA-256 of the archive pack_unidic.sh makes from Debian 12's unidic-mecab 3.1.1-1 (the same on
// every machine with that package; a test checks it where the package is installed).
inline constexpr std::string_view kSha256 = "80b9bfc2ce0b72a3195add0b79f8a300be472aecad98fa5f631b15788c0e38eb";
// The archive's size in MiB, rounded (what the offer names before a download; the size check of
// tests/unit/japanese/unidic_pack_check.sh keeps it current where the package is installed).
inline constexpr uint64_t kArchiveMib = 426;
// The package and version the archive is packed from.
inline constexpr std::string_view kDebianPackage = "unidic-mecab";
inline constexpr std::string_view kDebianVersion = "3.1.1-1";

}  // namespace japanese::unidic_release
