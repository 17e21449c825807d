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
// SHA-256 of the archive pack_unidic.sh printed for the release.
inline constexpr std::string_view kSha256 = "e193ac9a972bf65331b31643c7011a76ae3f0212857e665a84c568fc76f4b119";

}  // namespace japanese::unidic_release
