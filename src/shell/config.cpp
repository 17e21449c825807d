#include "shell/config.h"

namespace shell {

Config build_config(const AssetTable& assets) {
  Config c;
  c.product_name = "Varnook";
  c.version = "1.3.0";
  c.identifier = "com.tollenvaart.varnook";
  c.assets = &assets;
  return c;
}

}  // namespace shell
