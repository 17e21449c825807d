#pragma once
// The `/asset/<token>/<percent-encoded absolute path>` route: local files the page shows (media,
// covers, book images), limited to the configured scope.
//
// The scope is checked on the file's real path against patterns expanded from canonical base
// folders, so a link in Downloads that leads into ~/.ssh is refused. Only regular files are
// served. The content type comes from the file's first bytes, never from its name, and the page
// may not sniff: no local file is ever answered as HTML on our origin. Every answer is also a
// sandboxed document without script, so an SVG opened at its address cannot act as the app.
// The route's token is its own, never the channel's: a file that did run script would learn
// nothing that opens the channel.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/http_answer.h"
#include "shell/shell.h"

namespace shell {

// Named base folders of the scope patterns ("HOME", "APPDATA", "DOWNLOAD" ...), each canonical.
// A folder that is not set is absent, and the patterns that start from it match nothing.
using BaseFolders = std::map<std::string, std::filesystem::path, std::less<>>;

// Resolves the base folders of this user: the application's folders from `paths`, the
// temporary folder, the home folder and the user's special folders (xdg-user-dirs). A special
// folder equal to the home folder counts as unset: that is how xdg-user-dirs turns one off.
BaseFolders resolve_base_folders(const Paths& paths);

class AssetScope {
 public:
  // Patterns are "$NAME/rest" or absolute; "*" matches within one path component, "**" any
  // number of components, and a leading "." of a name is not special.
  AssetScope(const BaseFolders& bases, const std::vector<std::string>& allow, const std::vector<std::string>& deny);

  // True when `canonical` matches an allow pattern and no deny pattern.
  bool allows(const std::filesystem::path& canonical) const;

 private:
  struct Pattern {
    // Each component is literal (from a base folder) or a glob; "**" is its own component.
    struct Part {
      std::string text;
      bool glob = false;
    };
    std::vector<Part> parts;
  };
  static std::vector<Pattern> compile(const BaseFolders& bases, const std::vector<std::string>& patterns);
  static bool matches(const Pattern& pattern, const std::vector<std::string>& components);

  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
};

// The content type of a file that starts with `head` (its first bytes, up to 512 are looked at).
std::string sniff_content_type(std::string_view head);

// Answers GET or HEAD of `target` ("/asset/<token>/<encoded path>[?query]") with the `Range`
// header value `range` (empty when absent).
HttpAnswer answer_asset_request(const AssetScope& scope, std::string_view token, std::string_view target,
                                std::string_view range);

}  // namespace shell
