#include "shell/config.h"

namespace shell {

Config build_config(const AssetTable& assets) {
  Config c;
  c.product_name = "Varnook";
  c.version = "1.3.0";
  c.identifier = "com.tollenvaart.varnook";
  c.asset_allow = {"$APPDATA/**", "$APPLOCALDATA/**", "$APPCACHE/**", "$TEMP/**", "$DESKTOP/**",
                   "$DOCUMENT/**", "$DOWNLOAD/**", "$VIDEO/**", "$AUDIO/**", "$PICTURE/**",
                   "$PUBLIC/**", "$HOME/Movies/**", "$HOME/Music/**"};
  c.asset_deny = {"$HOME/.ssh/**",
                  "$HOME/.aws/**",
                  "$HOME/.config/**",
                  "$HOME/.gnupg/**",
                  "$HOME/.kube/**",
                  "$HOME/.docker/**",
                  "$HOME/.netrc",
                  "$HOME/.npmrc",
                  "$HOME/.pypirc",
                  "$HOME/.env",
                  "$HOME/.env.*",
                  "$HOME/Library/Keychains/**",
                  "$HOME/Library/Cookies/**",
                  "$HOME/Library/Application Support/**/Login Data*",
                  "$HOME/Library/Application Support/**/Cookies*",
                  "$HOME/.mozilla/**",
                  "$HOME/.config/google-chrome/**",
                  "$HOME/.local/share/keyrings/**",
                  "$APPDATA/../../Microsoft/Credentials/**",
                  "$APPDATA/../Roaming/Microsoft/Credentials/**"};
  c.assets = &assets;
  return c;
}

}  // namespace shell
