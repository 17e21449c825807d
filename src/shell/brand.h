#pragma once
// The product's own names and addresses, and the outside hosts and keys this build names: who
// serves the embedded video player, the fonts and the usage reports the front end may reach,
// the sites the page may open in the browser, and where updates come from. Kept in one place so
// a fork or a release build changes them here and nowhere else.

#include <array>
#include <string_view>

namespace shell::brand {

inline constexpr std::string_view kProductName = "Varnook";
inline constexpr std::string_view kVersion = "1.3.0";
inline constexpr std::string_view kIdentifier = "com.tollenvaart.varnook";
inline constexpr std::string_view kWebsite = "https://varnook.app";

// The hosted language-model service: its API base (TAVESH_OPENROUTER_BASE_URL replaces it) and
// the host that names it in log lines.
inline constexpr std::string_view kOpenRouterApiBase = "https://openrouter.ai/api/v1";
inline constexpr std::string_view kOpenRouterHost = "openrouter.ai";

// The model hub's host and the owner of the local language models' repositories
// (TAVESH_HF_BASE_URL replaces both).
inline constexpr std::string_view kLocalModelHubBase = "https://huggingface.co/bartowski";

// The addresses "plugin:opener|open_url" may open: "*" stands for any remaining text.
inline constexpr std::array<std::string_view, 10> kOpenerScope = {
    "https://openrouter.ai/*",    "https://download.wikdict.com/*", "https://freedict.org/*",
    "https://yomitan.wiki/*",     "https://varnook.app/terms/",     "https://varnook.app/privacy/",
    "https://www.edrdg.org/*",    "https://creativecommons.org/*",  "https://clrd.ninjal.ac.jp/*",
    "mailto:support@varnook.app",
};

// The video site: its main host carries the embedded player's scripts and frames, the
// privacy-enhanced host the embeds, the thumbnail domain the preview images.
inline constexpr std::string_view kVideoHost = "www.youtube.com";
inline constexpr std::string_view kVideoEmbedHost = "www.youtube-nocookie.com";
inline constexpr std::string_view kVideoThumbnailHost = "i.ytimg.com";
inline constexpr std::string_view kVideoThumbnailDomain = "ytimg.com";

// The web-font provider: stylesheets from one host, font files from another.
inline constexpr std::string_view kFontStylesheetHost = "fonts.googleapis.com";
inline constexpr std::string_view kFontFileHost = "fonts.gstatic.com";

// The product-analytics service: ingest and static-asset hosts of its US and EU regions.
inline constexpr std::string_view kAnalyticsUsIngestHost = "us.i.posthog.com";
inline constexpr std::string_view kAnalyticsUsAssetHost = "us-assets.i.posthog.com";
inline constexpr std::string_view kAnalyticsEuIngestHost = "eu.i.posthog.com";
inline constexpr std::string_view kAnalyticsEuAssetHost = "eu-assets.i.posthog.com";

// The release server: update manifest, dictionary catalogue, JMdict, relay document. A build
// made without one (-DVARNOOK_RELEASE_BASE_URL=...) keeps the marker host, which the updater
// recognises and refuses before any request is made.
#ifdef VARNOOK_RELEASE_BASE_URL
inline constexpr std::string_view kReleaseBaseUrl = VARNOOK_RELEASE_BASE_URL;
#else
inline constexpr std::string_view kReleaseBaseUrl = "https://__R2_PUBLIC_URL_HOST__";
#endif
inline constexpr std::string_view kReleaseBaseMarker = "__R2_PUBLIC_URL_HOST__";
// GitHub's API and release downloads (yt-dlp and UniDic releases); TAVESH_GITHUB_API_URL and
// TAVESH_GITHUB_DOWNLOAD_URL replace them.
inline constexpr std::string_view kGithubApiBase = "https://api.github.com";
inline constexpr std::string_view kGithubDownloadBase = "https://github.com";

// The minisign public key updates must be signed with: Base64 of the key's text form
// ("untrusted comment: minisign public key 7CC0B61DE967EC22" and the key line). This is a
// placeholder whose secret half was never kept, so no update verifies until a release build puts
// its own key here.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0NDMEI2MURFOTY3RUMyMgpSV1FpN0dmcEhiYkFmSHk1dmhDeTFiajJWTnRFcV"
    "VqTENvWVU3WWJrSGRIeHhod2NnTHRWMmx6Rgo=";

}  // namespace shell::brand
