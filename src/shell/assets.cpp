#include "shell/assets.h"

namespace shell {

struct AssetTable {};

const AssetTable& embedded_asset_table() {
  static const AssetTable table;
  return table;
}

std::optional<HttpAnswer> serve_embedded_asset(const AssetTable&, std::string_view, std::string_view, uint16_t) {
  return HttpAnswer{200, {{"Content-Type", "text/html"}, {"Cache-Control", "no-cache"}}, "<!doctype html><title>Varnook</title>"};
}

}  // namespace shell
