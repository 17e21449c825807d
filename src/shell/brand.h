#pragma once
// The product's own addresses and the sites the page may open in the browser. Constants of the
// build, kept in one place.

#include <array>
#include <string_view>

namespace shell::brand {

inline constexpr std::string_view kProductName = "Varnook";
inline constexpr std::string_view kVersion = "1.3.0";
inline constexpr std::string_view kIdentifier = "com.tollenvaart.varnook";

// The addresses "plugin:opener|open_url" may open: "*" stands for any remaining text.
inline constexpr std::array<std::string_view, 10> kOpenerScope = {
    "https://openrouter.ai/*",
    "https://download.wikdict.com/*",
    "https://freedict.org/*",
    "https://yomitan.wiki/*",
    "https://varnook.app/terms/",
    "https://varnook.app/privacy/",
    "https://www.edrdg.org/*",
    "https://creativecommons.org/*",
    "https://clrd.ninjal.ac.jp/*",
    "mailto:support@varnook.app",
};

// Where the update manifest lives; a build without a release server keeps the marker host, and
// the update check then says it is not configured.
inline constexpr std::string_view kReleaseBase = "https://__R2_PUBLIC_URL_HOST__";

// Base64 of the minisign public-key text that signs releases.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTYyMzRBQ0YyNjc5MDE0NgpSV1JHQVhrbXowb2pWclpJRVdibDBsdW5zbVBaUEVsdVlWVWhUVUh4MFhKd1gvb1hSU3A0a3F1YQo=";

}  // namespace shell::brand
